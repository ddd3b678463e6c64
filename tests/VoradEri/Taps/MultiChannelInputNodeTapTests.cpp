/*
 * Tests a tap that records selected channels of an input node, one mono file per channel and take.
 * The fixture tests hand buffers straight to the tap's `process`, so names, metering, channel maps
 * and timing are checked without a running engine. Two further tests let an engine deliver the
 * buffers, one rendering offline from simulated tones and one capturing from an ALSA device. The
 * usual order is directory and delegate, `prepare`, `record`, buffers, `stop`, and at last
 * `setRecordEnabled(false)` to take the tap off the node. Results are judged by reading the files
 * back and by the delegate's counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VoradEri/Taps/MultiChannelInputNodeTap.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/format/AVAudioChannelLayout.h"
#include "platform/audio/hardware/SimulatedInputSignal.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/VoradEri/Taps/TapTestSupport.h"
#include "tests/support/ALSAConfiguration.h"
#include "tests/support/Eventually.h"
#include "tests/support/OfflineRender.h"
#include "tests/support/TemporaryFolder.h"

using namespace VoradEri;
using platform::audio::AVAudioInputNode;
using platform::audio::SimulatedInputSignal;
using platform::audio::AVAudioTime;
using platform::log::LogCapture;

namespace {

// The counts are atomic because buffers may be processed on another thread than the one on which
// the test reads them.
struct CountingDelegate : MultiChannelInputNodeTapDelegate {
  std::atomic<int> installed{0}, removed{0}, processed{0};
  void tapInstalled(MultiChannelInputNodeTap&) override { ++installed; }
  void tapRemoved(MultiChannelInputNodeTap&) override { ++removed; }
  void bufferProcessed(MultiChannelInputNodeTap&, uint32_t, const AVAudioTime&) override {
    ++processed;
  }
};

// The input of a device of `channels` channels at 44100 Hz.
std::shared_ptr<AVAudioInputNode> inputOf(uint32_t channels) {
  using namespace platform::audio;
  auto input = AVAudioInputNode::make();
  // The tag carries the channel count in its low bits, so OR-ing in 8 describes eight discrete
  // channels. Channel map entries are then valid from 0 to 7.
  input->setHardwareFormat(standardFormatWithChannelLayout(
      44100, *AVAudioChannelLayout::withLayoutTag(kAudioChannelLayoutTag_DiscreteInOrder |
                                                  channels)));
  return input;
}

// Members are built in declaration order, so `input` exists when `tap` is made from it. They are
// destroyed in reverse, so the folder outlives the fixture's own references to the tap.
struct InputTapFixture : ::testing::Test {
  testsupport::TemporaryFolder folder{"input-tap"};
  std::shared_ptr<AVAudioInputNode> input = inputOf(8);
  std::shared_ptr<MultiChannelInputNodeTap> tap = MultiChannelInputNodeTap::make(input);
  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();

  InputTapFixture() {
    tap->setDirectory(folder.string());
    tap->setDelegate(delegate);
  }
  ~InputTapFixture() override {
    // The installed platform tap holds the tap; let it go.
    tap->setRecordEnabled(false);
  }
  std::string file(const std::string& name) const { return folder.string() + "/" + name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  // A tapped buffer whose channel k holds `channels[k]`.
  void feed(const audiotest::Channels& channels) {
    // Runs on the calling thread, so the effects of `process` on the delegate's count can be
    // checked as soon as this returns. Each buffer carries sample time 0.
    tap->process(*audiotest::makeBuffer(channels, 44100), AVAudioTime(int64_t{0}, 44100));
  }
};

}  // namespace

TEST_F(InputTapFixture, EachTakeWritesOneNumberedFilePerChannel) {
  // Device channels count from 0 but file names from 1, so channel 0 becomes "Audio 1". Spelling
  // out the vector type picks this overload over the one taking `FileChannel`.
  tap->prepare(std::vector<int32_t>{0, 1});
  EXPECT_TRUE(input->hasTapOnBus(0));
  EXPECT_EQ(delegate->installed.load(), 1);
  ASSERT_TRUE(tap->recordFormat());
  // The record format is as wide as the channel map, two here, not as wide as the eight-channel
  // device.
  EXPECT_EQ(tap->recordFormat()->channelCount(), 2u);
  EXPECT_EQ(tap->sampleRate(), 44100.0);

  // The two ramps differ and change places in the second take, so a swapped channel or a file left
  // over from the first take shows up in the comparison.
  const auto first = audiotest::ramp(512), second = audiotest::ramp(512, 50);
  tap->record();
  feed({first, second});
  tap->stop();
  tap->record();
  feed({second, first});
  tap->stop();
  EXPECT_EQ(delegate->processed.load(), 2);
  // The tap stays installed between takes.
  EXPECT_TRUE(input->hasTapOnBus(0));

  const struct {
    const char* name;
    const std::vector<float>& samples;
  } expected[] = {{"Audio 1 #1.wav", first},
                  {"Audio 2 #1.wav", second},
                  {"Audio 1 #2.wav", second},
                  {"Audio 2 #2.wav", first}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto stored = taptest::readChannel0(file(e.name));
    ASSERT_EQ(stored.size(), e.samples.size());
    // One step of a 24-bit sample is about 1.2e-7, so this tolerance allows for rounding in the
    // file but for no audible change.
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_NEAR(stored[i], e.samples[i], 1e-6);
  }
  // The counter starts at 1 and moves on by one for each take, whatever the number of channels:
  // after #1 and #2 it stands at 3.
  EXPECT_EQ(tap->recordCounter(), 3);
}

TEST_F(InputTapFixture, NamesSkipExistingFilesAndNeverRepeatWithinATake) {
  // The search for a free number runs per name: this file pushes channel 0 on to #2, while "Audio
  // 2" still gets #1.
  audiotest::writeFile(file("Audio 1 #1.wav"), {{0.5f}});
  tap->prepare(std::vector<int32_t>{0, 1});
  auto writers = tap->files();
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_EQ(writers[0]->url(), file("Audio 1 #2.wav"));
  EXPECT_EQ(writers[1]->url(), file("Audio 2 #1.wav"));

  // Two channels of one name must not share (and overwrite) one file; a
  // name with a folder in it keeps its last component.
  tap->setRecordCounter(1);
  tap->prepare(std::vector<FileChannel>{{"Mic", 0}, {"Mic", 1}, {"sub/Guitar", 2}});
  writers = tap->files();
  ASSERT_EQ(writers.size(), 3u);
  EXPECT_EQ(writers[0]->url(), file("Mic #1.wav"));
  // Preparing puts no file on disk, so looking there alone would find "Mic #1.wav" free a second
  // time. The names already given out in this take have to count as well.
  EXPECT_EQ(writers[1]->url(), file("Mic #2.wav"));
  EXPECT_EQ(writers[2]->url(), file("Guitar #1.wav"));
}

TEST_F(InputTapFixture, AChannelWithoutANameLeavesTheLaterChannelsOneWriterShort) {
  LogCapture capture;
  // One past the last number the name search tries, so neither channel gets a name and no writer
  // is made.
  tap->setRecordCounter(10001);
  tap->prepare(std::vector<int32_t>{0, 1});
  EXPECT_TRUE(
      capture.contains("Failed to create URL in " + folder.string() + " with name Audio 1"));
  EXPECT_TRUE(tap->files().empty());

  // Only the name search ran out: the counter is back in range for the next.
  EXPECT_EQ(tap->nextFileURL(folder.string(), "Audio 1", 10000), file("Audio 1 #10000.wav"));
  // The bound is inclusive: 10000 is still tried, as the line above shows, and from 10001 there is
  // nothing left to try.
  EXPECT_EQ(tap->nextFileURL(folder.string(), "Audio 1", 10001), std::nullopt);

  audiotest::writeFile(file("Audio 1 #1.wav"), {{0.5f}});
  tap->setRecordCounter(10000);
  // With the counter at 10000 this takes the only number left for "Audio 1", while "Audio 2
  // #10000.wav" stays free. Only channel 1 gets a writer.
  std::filesystem::copy_file(file("Audio 1 #1.wav"), file("Audio 1 #10000.wav"));
  tap->createFiles();
  ASSERT_EQ(tap->files().size(), 1u);
  EXPECT_EQ(tap->files()[0]->channel(), 1);
  capture.clear();
  tap->record();
  feed({audiotest::ramp(64), audiotest::ramp(64)});
  // Two channels arrive for one writer. The whole buffer is turned down and the delegate hears
  // nothing of it, rather than a channel landing in the wrong file.
  EXPECT_TRUE(capture.contains("Count mismatch"));
  EXPECT_EQ(delegate->processed.load(), 0);
  tap->stop();
}

TEST_F(InputTapFixture, ArmedTapMetersEveryChannelAndWritesNothing) {
  tap->prepare(std::vector<int32_t>{2, 3});
  auto writers = tap->files();
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_EQ(writers[0]->url(), file("Audio 3 #1.wav"));
  // Buffer channels match writers by position, not by device channel: buffer channel 0 belongs to
  // device channel 2, hence "Audio 3".
  feed({std::vector<float>(256, 0.5f), std::vector<float>(256, -0.25f)});
  EXPECT_FLOAT_EQ(writers[0]->amplitude(), 0.5f);
  // The amplitude is a magnitude, so the level of -0.25 reads as 0.25.
  EXPECT_FLOAT_EQ(writers[1]->amplitude(), 0.25f);
  EXPECT_EQ(delegate->processed.load(), 1);
  EXPECT_FALSE(exists("Audio 3 #1.wav"));
  EXPECT_FALSE(exists("Audio 4 #1.wav"));
}

TEST_F(InputTapFixture, ChannelMapChangesGoThroughTheInputUnit) {
  tap->prepare(std::vector<int32_t>{0, 1});
  LogCapture capture;
  // Setting the map already in use is accepted quietly and leaves the installed tap alone.
  tap->setChannelMap({0, 1});
  EXPECT_TRUE(capture.entries().empty());
  EXPECT_TRUE(input->hasTapOnBus(0));

  // The unit refuses a channel the eight-channel device lacks: nothing changes.
  tap->setChannelMap({0, 8});
  EXPECT_TRUE(capture.contains("Failed setting channel map"));
  EXPECT_EQ(tap->channelMap(), (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(input->hasTapOnBus(0));

  // A new map rebuilds the record format and removes the tap.
  tap->setChannelMap({4, 5, 6});
  EXPECT_EQ(tap->recordFormat()->channelCount(), 3u);
  EXPECT_FALSE(input->hasTapOnBus(0));
  EXPECT_FALSE(tap->recordEnabled());
  // Exactly one removal: neither the repeated map nor the refused one took the tap off on the way.
  EXPECT_EQ(delegate->removed.load(), 1);

  // The unit takes no empty map; an empty map makes no record format.
  capture.clear();
  tap->setChannelMap({});
  EXPECT_TRUE(capture.contains("Failed setting channel map"));
  EXPECT_EQ(tap->channelMap().size(), 3u);
  EXPECT_EQ(tap->createRecordFormat({}), nullptr);
  EXPECT_TRUE(capture.contains("You must specify a valid channel map"));
}

TEST_F(InputTapFixture, FormatsCounterAndTakeTimes) {
  tap->initFormats();
  const auto& stream = tap->fileFormat()->streamDescription();
  // One packed mono frame of 24 bits is 24 / 8 = 3 bytes, and uncompressed audio has one frame per
  // packet, so the packet is 3 bytes too.
  EXPECT_EQ(stream.mBytesPerFrame, 3u);
  EXPECT_EQ(stream.mBytesPerPacket, 3u);
  EXPECT_EQ(stream.mFramesPerPacket, 1u);
  EXPECT_EQ(stream.mChannelsPerFrame, 1u);
  EXPECT_EQ(stream.mBitsPerChannel, 24u);
  // 12 is 4 (signed integer) plus 8 (packed). The big-endian flag, 2, is not set, as WAV samples
  // are little-endian.
  EXPECT_EQ(stream.mFormatFlags, 12u);
  EXPECT_EQ(tap->bufferFormat()->channelCount(), 1u);

  // File numbers start at 1, so anything lower is raised to 1.
  for (int64_t value : {0, -3}) {
    tap->setRecordCounter(value);
    EXPECT_EQ(tap->recordCounter(), 1);
  }

  platform::dispatch::ScopedVirtualClock clock;
  tap->prepare(std::vector<int32_t>{0});
  EXPECT_EQ(tap->recordedDuration(), std::nullopt);
  tap->record();
  clock->advance(2.5);
  tap->stop();
  EXPECT_NEAR(*tap->recordedDuration(), 2.5, 1e-6);
  clock->advance(1);
  tap->record();
  // The duration is the last stop minus the last start. The first take stopped at 2.5 s and this
  // one started at 3.5 s, which gives -1 until the next `stop`. Only after a stop does the value
  // describe a take.
  EXPECT_NEAR(*tap->recordedDuration(), -1.0, 1e-6);
  tap->stop();
}

TEST(InputTapEngineTests, ATakeOfChannelsThreeAndOneHoldsToneThreeThenToneOne) {
  using namespace platform::audio;
  testsupport::TemporaryFolder folder{"input-engine"};
  AVAudioEngine engine;
  auto input = std::static_pointer_cast<AVAudioInputNode>(engine.inputNode().shared_from_this());
  // A four-channel device, each channel carrying its own tone.
  input->setHardwareFormat(inputOf(4)->inputFormat(0));
  const auto format = AVAudioFormat::standardFormat(44100, 2);
  // These calls give back an error when they fail, so false means success.
  ASSERT_FALSE(
      engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, 512));
  ASSERT_FALSE(engine.start());

  auto tap = MultiChannelInputNodeTap::make(input);
  auto delegate = std::make_shared<CountingDelegate>();
  tap->setDelegate(delegate);
  tap->setDirectory(folder.string());
  {
    // A channel the device lacks is refused by the input unit.
    LogCapture capture;
    tap->setChannelMap({3, 4});
    EXPECT_TRUE(capture.contains("Failed setting channel map"));
  }
  // The channels are out of order on purpose: the map's order decides the buffer's, so buffer
  // channel 0 carries device channel 3 and goes to "Audio 4".
  tap->prepare(std::vector<int32_t>{3, 1});
  tap->record();
  // Nothing is connected to the input: its tap alone makes it run.
  auto buffer = AVAudioPCMBuffer::make(format, 512);
  constexpr int kSlices = 8;
  for (int slice = 0; slice < kSlices; ++slice) {
    std::optional<AudioError> error;
    ASSERT_EQ(engine.renderOffline(512, *buffer, error),
              AVAudioEngineManualRenderingStatus::success);
  }
  // Buffers can reach the tap after the render call has returned. Stopping before all eight are
  // processed would leave the files short of the 4096 frames expected below.
  testsupport::eventually([&] { return delegate->processed.load() >= kSlices; });
  tap->stop();
  tap->setRecordEnabled(false);
  EXPECT_EQ(delegate->processed.load(), kSlices);
  const struct {
    const char* name;
    uint32_t deviceChannel;
  } expected[] = {{"/Audio 4 #1.wav", 3}, {"/Audio 2 #1.wav", 1}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto stored = taptest::readChannel0(folder.string() + e.name);
    ASSERT_EQ(stored.size(), 512u * kSlices);
    // A sine crosses zero twice per period. For example, 82 crossings in 4096 frames are 41
    // periods, and 41 * 44100 / 4096 is about 441 Hz.
    const double frequency = testsupport::zeroCrossingsOf(stored) / 2.0 * 44100 / stored.size();
    const double tone = SimulatedInputSignal::toneFrequency(e.deviceChannel);
    EXPECT_NEAR(frequency, tone, tone * 0.03);
    EXPECT_NEAR(testsupport::rmsOf(stored), SimulatedInputSignal::toneAmplitude / std::sqrt(2.0),
                0.01);
  }
}

TEST_F(InputTapFixture, EveryFileOfATakeHoldsTheSameBuffersWhileTakesStartAndStopUnderLoad) {
  tap->prepare(std::vector<int32_t>{0, 1});
  // The tap thread feeds buffers whose second channel is the first doubled,
  // numbered so that a file tells which buffers it holds.
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (int n = 0; !done; ++n) {
      // The level stays below 1000 / 4096, about 0.244, so the doubled channel stays below 0.49
      // and never clips.
      std::vector<float> first(64, static_cast<float>(n % 1000) / 4096.0f);
      std::vector<float> second(64, 2 * first[0]);
      feed({first, second});
    }
  });
  constexpr int kTakes = 60;
  for (int take = 0; take < kTakes; ++take) {
    // Starts and stops fall anywhere relative to the feeder, so a take's length is not predictable
    // and may be zero. The checks below compare a take's two files with each other instead.
    tap->record();
    std::this_thread::yield();
    tap->stop();
  }
  done = true;
  // Joined before the first assertion that could leave the test early, as destroying a running
  // `std::thread` ends the program.
  feeder.join();
  for (int take = 1; take <= kTakes; ++take) {
    SCOPED_TRACE(take);
    const auto first = taptest::readChannel0(file("Audio 1 #" + std::to_string(take) + ".wav"));
    const auto second = taptest::readChannel0(file("Audio 2 #" + std::to_string(take) + ".wav"));
    ASSERT_EQ(first.size(), second.size());
    // Neighbouring buffers differ by 1/4096 in the first channel and 1/2048 in the second. Files
    // that began one buffer apart would miss by about 0.0005, far over the tolerance.
    for (size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(second[i], 2 * first[i], 1e-5);
  }
}

TEST(InputTapEngineTests, AFourChannelALSAInputRecordsChannelsTwoAndThree) {
  using namespace platform::audio;
  testsupport::TemporaryFolder folder{"input-alsa"};
  const std::string raw = folder.string() + "/four.raw";
  {
    // Channel c holds the level (c + 1) / 10 throughout, as 32-bit integers.
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < 44100 * 5; ++i) {
      for (int c = 0; c < 4; ++c) {
        const auto sample = static_cast<int32_t>((c + 1) * 0.1 * 2147483647.0);
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
      }
    }
  }
  // Exactly four capture channels (the route lets the multi plugin read the
  // file's frames).
  testsupport::ALSAConfiguration alsa(
      "pcm.null { type null hint { show on description \"Discard\" } }\n"
      "pcm.fourraw { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + raw +
      "\" format \"raw\" }\n"
      "pcm.fourroute { type route slave { pcm \"fourraw\" channels 4 } "
      "ttable.0.0 1 ttable.1.1 1 ttable.2.2 1 ttable.3.3 1 }\n"
      "pcm.four { type multi slaves.a { pcm \"fourroute\" channels 4 } "
      "bindings.0 { slave a channel 0 } bindings.1 { slave a channel 1 } "
      "bindings.2 { slave a channel 2 } bindings.3 { slave a channel 3 } "
      "hint { show on description \"Four inputs\" } }\n");
  AudioHardware::setDevices({});
  {
    // The inner block destroys the engine and the tap before the default hardware is restored
    // below.
    AVAudioEngine engine;
    auto input = std::static_pointer_cast<AVAudioInputNode>(engine.inputNode().shared_from_this());
    AudioDeviceID four = testsupport::ALSAConfiguration::idOf("four");
    // The device is chosen before the tap is prepared, since channels 2 and 3 can only be mapped
    // once the input has four.
    ASSERT_EQ(AudioUnitSetProperty(*input->audioUnit(), kAudioOutputUnitProperty_CurrentDevice,
                                   kAudioUnitScope_Global, 0, &four, sizeof four),
              noErr);
    EXPECT_EQ(input->inputFormat(0)->channelCount(), 4u);
    auto tap = MultiChannelInputNodeTap::make(input);
    auto delegate = std::make_shared<CountingDelegate>();
    tap->setDelegate(delegate);
    tap->setDirectory(folder.string());
    LogCapture capture;
    tap->prepare(std::vector<int32_t>{2, 3});
    EXPECT_FALSE(capture.contains("Failed setting channel map"));
    // Recording starts before the engine, so the take is already open when the first buffers
    // arrive.
    tap->record();
    ASSERT_FALSE(engine.start());
    // Enough buffers for the capture to have filled and run a while.
    testsupport::eventually([&] { return delegate->processed.load() >= 40; });
    tap->stop();
    tap->setRecordEnabled(false);
    engine.stop();
    const struct {
      const char* name;
      double level;
    } expected[] = {{"/Audio 3 #1.wav", 0.3}, {"/Audio 4 #1.wav", 0.4}};
    for (const auto& e : expected) {
      SCOPED_TRACE(e.name);
      auto stored = taptest::readChannel0(folder.string() + e.name);
      // The recorded levels are 0.3 and 0.4, so removing exact zeros takes away silence and no
      // captured sample.
      std::erase(stored, 0.0f);  // the silence before the capture filled
      ASSERT_GE(stored.size(), 4096u);
      // The RMS of a constant signal is its level. The source's channels lie 0.1 apart, so a
      // neighbouring channel recorded by mistake would fail clearly.
      EXPECT_NEAR(testsupport::rmsOf(stored), e.level, 0.001);
    }
  }
  AudioHardware::restoreDefaults();
}
