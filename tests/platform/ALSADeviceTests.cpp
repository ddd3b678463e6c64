// The engine on ALSA devices, with no sound card: ALSA's null device, the
// file plugin recording playback, and a card that isn't there, all from a
// configuration of the test's own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioSourceNode.h"
#include "platform/audio/hardware/ALSADevices.h"
#include "platform/audio/hardware/ALSAStream.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "platform/audio/hardware/DeviceSampleFormat.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/Log.h"
#include "tests/support/ALSAConfiguration.h"
#include "tests/support/EngineOnDevice.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeldSideWatch.h"
#include "tests/support/OfflineRender.h"

using namespace platform::audio;
using testsupport::ALSAConfiguration;
using testsupport::entriesIn;
using testsupport::eventually;
using testsupport::playSine;

namespace {

AudioDeviceID idOf(const std::string& name) {
  return ALSAConfiguration::idOf(name);
}

OSStatus choose(AVAudioEngine& engine, AudioDeviceID id) {
  return testsupport::chooseOutputDevice(engine, id);
}

// The left channel of `frames` frames the engine renders in offline mode,
// which it enters; empty when it cannot.
std::vector<float> renderOfflineLeft(AVAudioEngine& engine, uint32_t frames) {
  const auto format = AVAudioFormat::standardFormat(44100, 2);
  EXPECT_FALSE(
      engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, frames));
  EXPECT_FALSE(engine.start());
  auto buffer = AVAudioPCMBuffer::make(format, frames);
  std::optional<AudioError> error;
  if (engine.renderOffline(frames, *buffer, error) != AVAudioEngineManualRenderingStatus::success)
    return {};
  return {buffer->floatChannelData()[0], buffer->floatChannelData()[0] + frames};
}

class ALSADevicesTest : public ::testing::Test {
 protected:
  ALSADevicesTest() { AudioHardware::setDevices({}); }
  ~ALSADevicesTest() override { AudioHardware::restoreDefaults(); }
  ALSAConfiguration alsa;
};

}  // namespace

TEST_F(ALSADevicesTest, ListsTheConfigurationsPCMsWithChannelsAndADefault) {
  const auto devices = ALSADevices::list();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].name, "null");
  EXPECT_EQ(devices[0].outputChannels, 2u);
  EXPECT_EQ(devices[0].inputChannels, 2u);
  EXPECT_EQ(devices[3].name, "broken");
  EXPECT_EQ(devices[3].outputChannels, 0u);  // no such card: nothing opens
  EXPECT_EQ(devices[3].inputChannels, 0u);
  // Identifiers last the process, whatever configuration lists them.
  EXPECT_EQ(ALSADevices::list()[1].id, devices[1].id);
  EXPECT_EQ(AudioHardware::defaultOutputDevice(), devices[0].id);

  // Through the audio-object calls, ALSA's devices come before simulated ones.
  AudioHardware::setDevices({{7, "Speakers", {}, {2}}});
  const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices,
                                        kAudioObjectPropertyScopeGlobal, 0};
  uint32_t size = 0;
  ASSERT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &list, 0, nullptr, &size),
            noErr);
  std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
  ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &list, 0, nullptr, &size,
                                       ids.data()),
            noErr);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[4], 7u);
  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal,
                                        0};
  CFStringRef text = nullptr;
  size = sizeof text;
  ASSERT_EQ(AudioObjectGetPropertyData(ids[2], &name, 0, nullptr, &size, &text), noErr);
  EXPECT_EQ(*text, "tone");
  CFRelease(text);
  // While simulated devices are installed, the default is simulated.
  const AudioObjectPropertyAddress fallback{kAudioHardwarePropertyDefaultOutputDevice,
                                            kAudioObjectPropertyScopeGlobal, 0};
  AudioDeviceID chosen = 0;
  size = sizeof chosen;
  ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &fallback, 0, nullptr, &size,
                                       &chosen),
            noErr);
  EXPECT_EQ(chosen, 7u);
}

TEST_F(ALSADevicesTest, AnotherConfigurationIsReadAtOnceAndADeviceItLacksIsRefused) {
  const AudioDeviceID tone = idOf("tone");
  ASSERT_NE(tone, 0u);
  {
    ALSAConfiguration other(
        "pcm.!default { type null }\n"
        "pcm.speakers { type null hint { show on description \"Speakers\" } }\n");
    const auto devices = ALSADevices::list();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "default");
    EXPECT_EQ(devices[1].name, "speakers");
    EXPECT_EQ(AudioHardware::defaultOutputDevice(), devices[0].id);
    EXPECT_FALSE(AudioHardware::hasDevice(tone));
    AVAudioEngine engine;
    EXPECT_EQ(choose(engine, tone), kAudioHardwareBadObjectError);
    EXPECT_EQ(engine.outputNode().currentDevice(), devices[0].id);
  }
  EXPECT_TRUE(AudioHardware::hasDevice(tone));
}

TEST_F(ALSADevicesTest, PlaysOnTheNullDeviceAtTheDevicesPace) {
  AVAudioEngine engine;
  ASSERT_EQ(engine.outputNode().currentDevice(), idOf("null"));
  auto source = playSine(engine);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= 44100; }));
  const uint64_t written = engine.outputFramesWritten();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  engine.stop();
  // The null device takes frames at once; the engine holds itself to
  // 44100 a second, at most its buffer (two periods of 512) ahead.
  EXPECT_LE(double(written), elapsed * 44100 + 2048);
  EXPECT_EQ(engine.outputUnderruns(), 0u);
  EXPECT_EQ(engine.manualRenderingSampleTime(), int64_t(engine.outputFramesWritten()));
}

TEST_F(ALSADevicesTest, WhatThePCMRecordsIsTheGraphsTone) {
  AVAudioEngine engine;
  ASSERT_EQ(choose(engine, idOf("recorder")), noErr);
  auto source = playSine(engine);
  ASSERT_FALSE(engine.start());
  // Enough for the check below even after the two periods a close drops.
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= 8192; }));
  engine.stop();
  const uint64_t frames = engine.outputFramesWritten();
  const std::vector<float> recorded = alsa.recorded();  // 32-bit stereo, the format chosen first
  ASSERT_GE(recorded.size(), 2 * 4096u);
  // Stopping drops what the PCM still buffers (two periods at most), so the
  // file may hold up to that much less than was written, never more.
  EXPECT_LE(recorded.size(), 2 * frames);
  EXPECT_GE(recorded.size() + 2 * 2048u, 2 * frames);
  std::vector<float> left, right;
  for (size_t i = 0; i < recorded.size(); i += 2) {
    left.push_back(recorded[i]);
    right.push_back(recorded[i + 1]);
  }
  EXPECT_NEAR(testsupport::rmsOf(left), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(left, right);
  const double seconds = double(left.size()) / 44100;
  EXPECT_NEAR(testsupport::zeroCrossingsOf(left) / (2 * seconds), 440, 5);
}

TEST_F(ALSADevicesTest, ADeviceThatCannotOpenFailsTheStartAndOfflineRenderingGoesOn) {
  AVAudioEngine engine;
  ASSERT_EQ(choose(engine, idOf("broken")), noErr);
  auto source = playSine(engine);
  const auto error = engine.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kAudioHardwareBadDeviceError);
  EXPECT_NE(error->localizedDescription.find("\"broken\""), std::string::npos);
  EXPECT_FALSE(engine.isRunning());

  const std::vector<float> left = renderOfflineLeft(engine, 1024);
  EXPECT_NEAR(testsupport::rmsOf(left), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_EQ(engine.outputFramesWritten(), 0u);
}

TEST_F(ALSADevicesTest, AnOfflineRenderAsksForNoDeviceYetAFreshNodeFindsTheDefaultWhenAsked) {
  const uint64_t lookups = AudioHardware::defaultDeviceLookups();
  {
    AVAudioEngine engine;
    auto source = playSine(engine);
    const std::vector<float> left = renderOfflineLeft(engine, 4096);
    EXPECT_NEAR(testsupport::rmsOf(left), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(testsupport::zeroCrossingsOf(left) / (2 * 4096.0 / 44100), 440, 15);
    engine.stop();
  }
  EXPECT_EQ(AudioHardware::defaultDeviceLookups(), lookups);

  // Asked from several threads at once, a fresh node answers the default
  // everywhere, through the node and through its unit's property.
  AVAudioEngine engine;
  std::vector<AudioDeviceID> seen(8, 0);
  std::vector<std::thread> askers;
  for (size_t i = 0; i < seen.size(); ++i) {
    askers.emplace_back([&, i] {
      if (i % 2 == 0) {
        seen[i] = engine.outputNode().currentDevice();
        return;
      }
      uint32_t size = sizeof seen[i];
      EXPECT_EQ(AudioUnitGetProperty(*engine.outputNode().audioUnit(),
                                     kAudioOutputUnitProperty_CurrentDevice,
                                     kAudioUnitScope_Global, 0, &seen[i], &size),
                noErr);
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(seen, std::vector<AudioDeviceID>(seen.size(), idOf("null")));
  EXPECT_GT(AudioHardware::defaultDeviceLookups(), lookups);
  // A device chosen wins, in both places.
  ASSERT_EQ(choose(engine, idOf("tone")), noErr);
  AudioDeviceID chosen = 0;
  uint32_t size = sizeof chosen;
  ASSERT_EQ(AudioUnitGetProperty(*engine.outputNode().audioUnit(),
                                 kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                 &chosen, &size),
            noErr);
  EXPECT_EQ(chosen, idOf("tone"));
  EXPECT_EQ(engine.outputNode().currentDevice(), idOf("tone"));
}

TEST_F(ALSADevicesTest, ChangingTheDeviceWhileRunningMovesThePlayOrKeepsTheOldDevice) {
  AVAudioEngine engine;
  auto source = playSine(engine);
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() > 0; }));
  ASSERT_EQ(choose(engine, idOf("recorder")), noErr);
  const uint64_t movedAt = engine.outputFramesWritten();  // the recorder plays from here
  // Enough for the check below even after the two periods a close drops.
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= movedAt + 8192; }));
  ASSERT_EQ(choose(engine, idOf("null")), noErr);
  // The recorder's share is there: its PCM was closed and flushed.
  const auto recorded = alsa.recorded();
  EXPECT_GE(recorded.size(), 2 * 4096u);
  EXPECT_NEAR(testsupport::rmsOf(recorded), 0.5 / std::sqrt(2.0), 0.01);
  // A device that won't open is refused; play goes on where it was.
  EXPECT_EQ(choose(engine, idOf("broken")), kAudioHardwareBadDeviceError);
  EXPECT_EQ(engine.outputNode().currentDevice(), idOf("null"));
  EXPECT_TRUE(engine.isRunning());
  // To a simulated device and back.
  AudioHardware::setDevices({{7, "Speakers", {}, {2}}});
  ASSERT_EQ(choose(engine, 7), noErr);
  ASSERT_EQ(choose(engine, idOf("null")), noErr);
  const uint64_t before = engine.outputFramesWritten();
  EXPECT_TRUE(eventually([&] { return engine.outputFramesWritten() > before; }));
  engine.stop();
}

TEST_F(ALSADevicesTest, StartingAndStoppingLeavesNoThreadOrDescriptorBehind) {
  AVAudioEngine engine;
  auto source = playSine(engine);
  ASSERT_FALSE(engine.start());  // ALSA's own first-use state settles here
  engine.stop();
  const size_t threads = entriesIn("/proc/self/task");
  const size_t descriptors = entriesIn("/proc/self/fd");
  // A thousand cycles, each a real open, thread and close: on a quiet
  // machine a few seconds; on a loaded one each thread handed over waits
  // for a core, and a thousand took 100 s. There, twenty seconds' worth (a
  // hundred cycles at least) keeps the test within its time.
  const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 1000 && (i < 100 || std::chrono::steady_clock::now() < budget); ++i) {
    ASSERT_FALSE(engine.start());
    engine.stop();
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(engine.start());
    ASSERT_EQ(choose(engine, idOf(i % 2 ? "null" : "recorder")), noErr);
    engine.stop();
  }
  EXPECT_EQ(entriesIn("/proc/self/task"), threads);
  EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
}

TEST_F(ALSADevicesTest, TheInputNodeDeliversWhatTheCaptureDeviceGives) {
  alsa.writeTone(440, 5);
  AVAudioEngine engine;
  auto input = engine.inputNode().shared_from_this();
  const AudioDeviceID tone = idOf("tone");
  ASSERT_EQ(AudioUnitSetProperty(*engine.inputNode().audioUnit(),
                                 kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                 &tone, sizeof tone),
            noErr);
  const AudioDeviceID gone = 77;
  EXPECT_EQ(AudioUnitSetProperty(*engine.inputNode().audioUnit(),
                                 kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                 &gone, sizeof gone),
            kAudioHardwareBadObjectError);
  EXPECT_EQ(engine.inputNode().currentDevice(), tone);
  ASSERT_TRUE(engine.connect(input, engine.outputNode().shared_from_this(),
                             AVAudioFormat::standardFormat(44100, 2)));
  std::mutex mutex;
  std::vector<float> heard;
  ASSERT_FALSE(input->installTapOnBus(0, 1024, nullptr, [&](auto buffer, auto) {
    std::lock_guard lock(mutex);
    const float* left = buffer->floatChannelData()[0];
    heard.insert(heard.end(), left, left + buffer->frameLength());
  }));
  ASSERT_FALSE(engine.start());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return std::count_if(heard.begin(), heard.end(), [](float x) { return x != 0; }) >= 16384;
  }));
  engine.stop();
  input->removeTapOnBus(0);
  std::lock_guard lock(mutex);
  // Silence while the capture fills up (and, on a loaded machine, wherever
  // its ring ran dry), otherwise the file's tone.
  std::vector<float> tone440 = heard;
  std::erase(tone440, 0.0f);
  ASSERT_GE(tone440.size(), 8192u);
  EXPECT_NEAR(testsupport::rmsOf(tone440), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(testsupport::zeroCrossingsOf(tone440) / (2.0 * double(tone440.size()) / 44100), 440,
              5);
  // Silence inside the tone is capture lost on the way: counted.
  const auto sounding = [](float x) { return x != 0; };
  const auto from = std::find_if(heard.begin(), heard.end(), sounding);
  const auto to = std::find_if(heard.rbegin(), heard.rend(), sounding).base();
  const std::vector<float> run(8, 0.0f);
  if (from < to && std::search(from, to, run.begin(), run.end()) != to) {
    EXPECT_GT(engine.inputOverruns(), 0u);
  }
}

TEST_F(ALSADevicesTest, AnInputDeviceThatCannotOpenFailsTheStartOnlyWhenTheInputIsUsed) {
  AVAudioEngine engine;
  auto source = playSine(engine);
  const AudioDeviceID broken = idOf("broken");
  ASSERT_EQ(AudioUnitSetProperty(*engine.inputNode().audioUnit(),
                                 kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                 &broken, sizeof broken),
            noErr);
  ASSERT_FALSE(engine.start());
  engine.stop();
  auto mixer = AVAudioMixerNode::make();
  engine.attachNode(mixer);
  ASSERT_TRUE(engine.connect(engine.inputNode().shared_from_this(), mixer, nullptr));
  const auto error = engine.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kAudioHardwareBadDeviceError);
  EXPECT_FALSE(engine.isRunning());
}

TEST(DeviceSampleFormats, ConvertFullScaleClippingAndBack) {
  struct Case {
    DeviceSampleFormat format;
    std::vector<uint8_t> halfScale;  // 0.5 as the device stores it
    double step;
  };
  const std::vector<Case> cases{
      {DeviceSampleFormat::int16, {0x00, 0x40}, 1.0 / 32768},
      {DeviceSampleFormat::int24packed, {0x00, 0x00, 0x40}, 1.0 / 8388608},
      {DeviceSampleFormat::int24in32, {0x00, 0x00, 0x40, 0x00}, 1.0 / 8388608},
      {DeviceSampleFormat::int32, {0x00, 0x00, 0x00, 0x40}, 1.0 / 2147483648.0},
      {DeviceSampleFormat::float32, {0x00, 0x00, 0x00, 0x3F}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    const size_t bytes = bytesPerSample(c.format);
    ASSERT_EQ(bytes, c.halfScale.size());
    const std::vector<float> in{0.5f, -0.25f, 1.5f, -2.0f, 0.0f};
    std::vector<uint8_t> stored(in.size() * bytes);
    encodeSamples(in.data(), in.size(), c.format, stored.data());
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + bytes), c.halfScale);
    std::vector<float> out(in.size());
    decodeSamples(stored.data(), in.size(), c.format, out.data());
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.25f);
    if (c.format == DeviceSampleFormat::float32) continue;
    EXPECT_NEAR(out[2], 1.0, c.step * 1.01);  // clipped to the largest step below 1
    EXPECT_FLOAT_EQ(out[3], -1.0f);
    EXPECT_EQ(out[4], 0.0f);
  }
}

namespace {

// Devices that need the engine to convert or to move: a capture and a
// playback PCM held to 48000 Hz (ALSA's plug is asked not to resample, as the
// engine asks it), and two captures of 44100 Hz tones.
class ALSADeviceMovesTest : public ::testing::Test {
 protected:
  ALSADeviceMovesTest() { AudioHardware::setDevices({}); }
  ~ALSADeviceMovesTest() override { AudioHardware::restoreDefaults(); }

  std::string file(const std::string& name) const { return files.string() + "/" + name; }
  std::string configuration() const {
    auto capture = [&](const std::string& name, const std::string& raw) {
      return "pcm." + name + " { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
             file(raw) + "\" format \"raw\" hint { show on description \"" + name + "\" } }\n";
    };
    return "pcm.null { type null hint { show on description \"Discard\" } }\n" +
           capture("low", "low.raw") + capture("high", "high.raw") +
           "pcm.tone48raw { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
           file("tone48.raw") + "\" format \"raw\" }\n" +
           "pcm.tone48 { type plug slave { pcm \"tone48raw\" rate 48000 } "
           "hint { show on description \"Tone at 48 kHz\" } }\n" +
           "pcm.recorder48raw { type file slave.pcm \"null\" file \"" + file("recorded48.raw") +
           "\" format \"raw\" }\n" +
           "pcm.recorder48 { type plug slave { pcm \"recorder48raw\" rate 48000 } "
           "hint { show on description \"Recorder at 48 kHz\" } }\n" +
           "pcm.recorder { type file slave.pcm \"null\" file \"" + file("recorded.raw") +
           "\" format \"raw\" hint { show on description \"Recorder\" } }\n" +
           "pcm.broken { type hw card 29 hint { show on description \"Gone\" } }\n" +
           // Writes that start failing after a few periods, as an unplugged
           // device's do (ALSA answers EIO and cannot recover).
           "pcm.dying { type file slave.pcm \"null\" file \"/dev/full\" format \"raw\" "
           "hint { show on description \"Dying\" } }\n" +
           // A capture of exactly four channels, read from four.raw (the
           // route between lets the multi plugin read the file's frames).
           "pcm.fourraw { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
           file("four.raw") + "\" format \"raw\" }\n" +
           "pcm.fourroute { type route slave { pcm \"fourraw\" channels 4 } "
           "ttable.0.0 1 ttable.1.1 1 ttable.2.2 1 ttable.3.3 1 }\n" +
           "pcm.four { type multi slaves.a { pcm \"fourroute\" channels 4 } "
           "bindings.0 { slave a channel 0 } bindings.1 { slave a channel 1 } "
           "bindings.2 { slave a channel 2 } bindings.3 { slave a channel 3 } "
           "hint { show on description \"Four inputs\" } }\n" +
           // A capture that starts failing after a few periods (the file
           // plugin copies what it captures to a full disk: ALSA answers EIO
           // and cannot recover), as an unplugged microphone does.
           "pcm.deadmic { type file slave.pcm \"null\" file \"/dev/full\" format \"raw\" "
           "hint { show on description \"Dead mic\" } }\n" +
           // Playback piped into a program that exits after 200000 bytes
           // (about half a second): later writes meet a broken pipe.
           "pcm.pipe { type file slave.pcm \"null\" file \"|head -c 200000 > /dev/null\" "
           "format \"raw\" hint { show on description \"Pipe\" } }\n" +
           // Playback piped into a reader that never reads (an encoder
           // paused, say): once the pipe is full, each write blocks inside
           // alsa-lib for as long as the reader lives. The reader leaves its
           // process id behind.
           "pcm.stalled { type file slave.pcm \"null\" file \"|echo $$ > " + file("reader.pid") +
           "; exec sleep 100000\" format \"raw\" hint { show on description \"Stalled\" } }\n" +
           // Opening blocks inside alsa-lib until someone reads the FIFO.
           "pcm.fifo { type file slave.pcm \"null\" file \"" + file("fifo") +
           "\" format \"raw\" hint { show on description \"FIFO\" } }\n";
  }
  static OSStatus chooseInput(AVAudioEngine& engine, AudioDeviceID id) {
    return AudioUnitSetProperty(*engine.inputNode().audioUnit(),
                                kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                &id, sizeof id);
  }
  // The left channel of an interleaved stereo recording.
  static std::vector<float> leftOf(const std::vector<float>& stereo) {
    std::vector<float> left;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) left.push_back(stereo[i]);
    return left;
  }
  static double frequencyOf(const std::vector<float>& samples, double rate) {
    return testsupport::zeroCrossingsOf(samples) / (2.0 * double(samples.size()) / rate);
  }
  // Without the silence a capture gives while its ring refills (a loaded
  // machine's threads jitter): what the device said.
  static std::vector<float> sounding(std::vector<float> samples) {
    std::erase(samples, 0.0f);
    return samples;
  }

  // What sounded, without the silence before and after it nor the runs of
  // silence a capture gives while its ring refills: runs of four or more
  // samples no louder than `quiet` (a sine's own lone quiet samples stay).
  static std::vector<float> withoutGaps(const std::vector<float>& samples, float quiet = 0) {
    std::vector<float> kept;
    auto silent = [&](float x) { return std::fabs(x) <= quiet; };
    size_t i = 0;
    while (i < samples.size()) {
      size_t run = i;
      while (run < samples.size() && silent(samples[run])) ++run;
      if (run - i < 4 && !kept.empty() && run < samples.size())
        kept.insert(kept.end(), samples.begin() + std::ptrdiff_t(i),
                    samples.begin() + std::ptrdiff_t(run));
      i = run;
      while (i < samples.size() && !silent(samples[i])) kept.push_back(samples[i++]);
    }
    return kept;
  }

  // The largest change from one sample to the next: a clean sine of
  // amplitude a at f Hz moves at most a·2πf/rate.
  static float largestStep(const std::vector<float>& samples) {
    float largest = 0;
    for (size_t i = 1; i < samples.size(); ++i)
      largest = std::max(largest, std::fabs(samples[i] - samples[i - 1]));
    return largest;
  }

  testsupport::TemporaryFolder files{"brindlemoor-alsa-moves"};
  ALSAConfiguration alsa{configuration()};
};

// What a tap on the input node hears, kept in order.
struct Heard {
  std::mutex mutex;
  std::vector<float> left;
  AVAudioNodeTapBlock block() {
    return [this](auto buffer, auto) {
      std::lock_guard lock(mutex);
      const float* samples = buffer->floatChannelData()[0];
      left.insert(left.end(), samples, samples + buffer->frameLength());
    };
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return left.size();
  }
  // How many samples from `from` on are not silent.
  size_t soundingSince(size_t from) {
    std::lock_guard lock(mutex);
    if (from >= left.size()) return 0;
    return left.size() - from -
           size_t(std::count(left.begin() + std::ptrdiff_t(from), left.end(), 0.0f));
  }
};

}  // namespace

TEST_F(ALSADeviceMovesTest, AnOutputDeviceAtAnotherRateHearsTheGraphsPitch) {
  AVAudioEngine engine;
  ASSERT_EQ(choose(engine, idOf("recorder48")), noErr);
  auto source = playSine(engine);  // 440 Hz at 44100
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= 44100 / 2; }));
  engine.stop();
  const auto left = leftOf(alsa.recorded(file("recorded48.raw")));
  ASSERT_GE(left.size(), 48000u / 4);
  // Past the resampler's start, the tone at 48000 frames a second.
  const std::vector<float> steady(left.begin() + 2048, left.end());
  EXPECT_NEAR(testsupport::rmsOf(steady), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(frequencyOf(steady, 48000), 440, 3);  // 479 Hz if relabelled
  EXPECT_EQ(engine.outputUnderruns(), 0u);
}

TEST_F(ALSADeviceMovesTest, AnInputAt48kHzIsTappedAtItsRateAndConvertedIntoA44kHzMix) {
  {
    // tone48.raw: 0.3 s of silence, one second of 1000 Hz, then silence.
    std::ofstream out(file("tone48.raw"), std::ios::binary);
    for (int i = 0; i < 48000 * 5; ++i) {
      const bool sounding = i >= 14400 && i < 14400 + 48000;
      const double value = sounding ? 0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000) : 0;
      const auto sample = static_cast<int32_t>(std::lround(value * 2147483647.0));
      for (int c = 0; c < 2; ++c) out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  AVAudioEngine engine;
  ASSERT_EQ(choose(engine, idOf("recorder")), noErr);
  ASSERT_EQ(chooseInput(engine, idOf("tone48")), noErr);
  auto input = engine.inputNode().shared_from_this();
  EXPECT_EQ(input->inputFormat(0)->sampleRate(), 48000);
  EXPECT_EQ(input->outputFormat(0)->sampleRate(), 48000);
  auto mixer = AVAudioMixerNode::make();
  engine.attachNode(mixer);
  ASSERT_TRUE(engine.connect(mixer, engine.outputNode().shared_from_this(),
                             AVAudioFormat::standardFormat(44100, 2)));
  // At another rate than the device's the samples would play off pitch.
  EXPECT_FALSE(engine.connect(input, mixer, AVAudioFormat::standardFormat(44100, 2)));
  ASSERT_TRUE(engine.connect(input, mixer, nullptr));  // in the input's own format
  EXPECT_EQ(engine.formatOfOutput(input.get(), 0)->sampleRate(), 48000);
  struct Slices {
    std::mutex mutex;
    std::vector<float> left;
    int64_t first = -1;
    int64_t end = 0;
    std::vector<double> rates;
  } tapped;
  ASSERT_FALSE(input->installTapOnBus(0, 1024, nullptr, [&](auto buffer, auto when) {
    std::lock_guard lock(tapped.mutex);
    const float* samples = buffer->floatChannelData()[0];
    tapped.left.insert(tapped.left.end(), samples, samples + buffer->frameLength());
    if (tapped.first < 0) tapped.first = when->sampleTime();
    tapped.end = when->sampleTime() + buffer->frameLength();
    if (tapped.rates.empty() || tapped.rates.back() != buffer->format()->sampleRate())
      tapped.rates.push_back(buffer->format()->sampleRate());
  }));
  ASSERT_FALSE(engine.start());
  // Past the end of the burst, as the output device counts it.
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= 44100 * 9 / 5; }));
  engine.stop();
  // The input's own timeline ran at 48000 frames for each 44100 of the
  // engine's.
  ASSERT_TRUE(input->lastRenderTime());
  EXPECT_NEAR(double(input->lastRenderTime()->sampleTime()),
              engine.manualRenderingSampleTime() * 48000.0 / 44100, 1024);
  const int64_t renderedTo = input->lastRenderTime()->sampleTime();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(tapped.mutex);
    return tapped.end > renderedTo;
  }));
  // A block that fell behind (a loaded machine) makes the tap drop whole
  // slices, counted and logged: read before the tap goes.
  const auto drops = input->tapDrops(0);
  input->removeTapOnBus(0);
  {
    std::lock_guard lock(tapped.mutex);
    EXPECT_EQ(tapped.rates, std::vector<double>{48000});
    // The tap's frames are the input's, one for one: no slice stretched, and
    // none missing but those the tap counted as dropped.
    const int64_t missing = tapped.end - tapped.first - int64_t(tapped.left.size());
    EXPECT_GE(missing, 0);
    EXPECT_LE(missing, int64_t(drops.frames));
    const auto burst = withoutGaps(tapped.left);
    // An overrun of the capture loses frames at the device, before the
    // engine sees them: the length holds only without one, and without drops.
    if (engine.inputOverruns() == 0 && drops.slices == 0) {
      EXPECT_NEAR(double(burst.size()), 48000, 2);
    }
    EXPECT_NEAR(frequencyOf(burst, 48000), 1000, 3);
  }
  // The mix heard the burst at its pitch and for its length (a second at
  // 44100; relabelled, it would be 919 Hz for 1.09 s).
  const auto left = leftOf(alsa.recorded(file("recorded.raw")));
  const auto heard = withoutGaps(left, 1e-3f);
  // An underrun of the output (a loaded machine) loses what its buffer held:
  // the pitch is measured a tenth of a second at a time, and the length
  // only when none was lost.
  std::vector<double> pitches;
  for (size_t at = 0; at + 4410 <= heard.size(); at += 4410)
    pitches.push_back(frequencyOf({heard.begin() + std::ptrdiff_t(at),
                                   heard.begin() + std::ptrdiff_t(at + 4410)}, 44100));
  // Nine tenths of the burst when the devices lost nothing; frames lost to an
  // overrun or an underrun (counted and logged) may take more than a tenth,
  // and then half of it is still heard.
  const bool nothingLost = engine.outputUnderruns() == 0 && engine.inputOverruns() == 0;
  ASSERT_GE(pitches.size(), nothingLost ? 9u : 5u);
  std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2),
                   pitches.end());
  EXPECT_NEAR(pitches[pitches.size() / 2], 1000, 5);
  // Frames the capture lost (counted as overruns) are missing from the mix
  // as well.
  if (nothingLost) {
    EXPECT_NEAR(double(heard.size()), 44100, 441);
  }
  EXPECT_NEAR(testsupport::rmsOf(heard), 0.5 / std::sqrt(2.0), 0.02);
}

TEST_F(ALSADeviceMovesTest, ATapOnADeviceOfShortPeriodsRidesOutAStallAsLongAsOnLongOnes) {
  AVAudioEngine engine;
  uint32_t period = 64;
  ASSERT_EQ(AudioUnitSetProperty(*engine.outputNode().audioUnit(),
                                 kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                                 &period, sizeof period),
            noErr);
  auto source = playSine(engine);
  std::atomic<bool> hold{true};
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint32_t> largest{0};
  ASSERT_FALSE(source->installTapOnBus(0, 64, nullptr, [&](auto buffer, auto) {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delivered += buffer->frameLength();
    largest = std::max(largest.load(), buffer->frameLength());
  }));
  ASSERT_FALSE(engine.start());
  // The block stalls for a tenth of a second of the stream: 69 periods,
  // twice what 32 of them (46 ms) would hold, and well within the cushion of
  // 0.37 s, which leaves the test a quarter of a second to let the block go
  // on a busy machine.
  auto rendered = [&] {
    const auto time = source->lastRenderTime();
    return time ? time->sampleTime() : int64_t{0};
  };
  ASSERT_TRUE(eventually([&] { return rendered() >= 4410; }));
  hold = false;
  const int64_t released = rendered();
  EXPECT_TRUE(eventually([&] { return delivered.load() >= uint64_t(released); }));
  engine.stop();
  // Read before the tap goes: a node without a tap has dropped nothing.
  EXPECT_EQ(source->tapDrops(0).slices, 0u);
  source->removeTapOnBus(0);
  EXPECT_LE(largest.load(), 64u);  // the device's periods indeed
}

TEST_F(ALSADeviceMovesTest, AnInputTappedAfterStartIsCapturedAndFollowsTheDeviceChosen) {
  ALSAConfiguration::writeRawTone(file("low.raw"), 440, 5, 44100);
  ALSAConfiguration::writeRawTone(file("high.raw"), 1000, 5, 44100);
  AVAudioEngine engine;
  auto source = playSine(engine);
  ASSERT_EQ(chooseInput(engine, idOf("low")), noErr);
  ASSERT_FALSE(engine.start());
  Heard heard;
  auto input = engine.inputNode().shared_from_this();
  ASSERT_FALSE(input->installTapOnBus(0, 1024, nullptr, heard.block()));
  ASSERT_TRUE(eventually([&] { return heard.soundingSince(0) >= 12288; }));
  const size_t switchedAt = heard.size();
  ASSERT_EQ(chooseInput(engine, idOf("high")), noErr);
  EXPECT_EQ(engine.inputNode().currentDevice(), idOf("high"));
  // Past what the tap's queue (0.37 s) may still hold of the first device,
  // and the new capture's start, the second device's tone is what is heard.
  // How many frames that takes depends on how far behind a busy machine
  // left the tap: the test waits until the latest frames are the new tone
  // (a capture that stayed with the first device never gets there).
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(heard.mutex);
    const size_t size = heard.left.size();
    if (size < switchedAt + 16384) return false;
    const auto latest = sounding({heard.left.end() - 8192, heard.left.end()});
    return latest.size() >= 6144 && std::fabs(frequencyOf(latest, 44100) - 1000) <= 8;
  }));
  engine.stop();
  input->removeTapOnBus(0);
  std::lock_guard lock(heard.mutex);
  // Silence until the capture opens (never the simulated device's tones),
  // then the first device's tone, then the second's.
  const auto first = std::find_if(heard.left.begin(), heard.left.end(), [](float x) { return x != 0; });
  ASSERT_LT(first - heard.left.begin() + 8192, std::ptrdiff_t(switchedAt));
  const std::vector<float> before =
      sounding({first, heard.left.begin() + std::ptrdiff_t(switchedAt)});
  EXPECT_NEAR(frequencyOf(before, 44100), 440, 5);
  ASSERT_GE(heard.left.size(), switchedAt + 16384);
  const std::vector<float> after = sounding({heard.left.end() - 8192, heard.left.end()});
  ASSERT_GE(after.size(), 4096u);
  EXPECT_NEAR(testsupport::rmsOf(after), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(frequencyOf(after, 44100), 1000, 8);
}

TEST_F(ALSADeviceMovesTest, AnInputConnectedAfterStartIsHeardAtTheOutput) {
  ALSAConfiguration::writeRawTone(file("low.raw"), 440, 5, 44100);
  AVAudioEngine engine;
  ASSERT_EQ(choose(engine, idOf("recorder")), noErr);
  ASSERT_EQ(chooseInput(engine, idOf("low")), noErr);
  auto mixer = AVAudioMixerNode::make();
  engine.attachNode(mixer);
  const auto format = AVAudioFormat::standardFormat(44100, 2);
  ASSERT_TRUE(engine.connect(mixer, engine.outputNode().shared_from_this(), format));
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() > 0; }));
  ASSERT_TRUE(engine.connect(engine.inputNode().shared_from_this(), mixer, format));
  const uint64_t connectedAt = engine.outputFramesWritten();
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= connectedAt + 22050; }));
  engine.stop();
  const auto left = leftOf(alsa.recorded(file("recorded.raw")));
  ASSERT_GE(left.size(), 16384u);
  const std::vector<float> tail = sounding({left.end() - 8192, left.end()});
  ASSERT_GE(tail.size(), 4096u);
  EXPECT_NEAR(testsupport::rmsOf(tail), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(frequencyOf(tail, 44100), 440, 5);
}

TEST_F(ALSADeviceMovesTest, AnInputDeviceThatCannotOpenIsRefusedAndTheCaptureStays) {
  ALSAConfiguration::writeRawTone(file("low.raw"), 440, 5, 44100);
  AVAudioEngine engine;
  auto source = playSine(engine);
  ASSERT_EQ(chooseInput(engine, idOf("low")), noErr);
  Heard heard;
  auto input = engine.inputNode().shared_from_this();
  ASSERT_FALSE(input->installTapOnBus(0, 1024, nullptr, heard.block()));
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(eventually([&] { return heard.soundingSince(0) >= 4096; }));
  EXPECT_EQ(chooseInput(engine, idOf("broken")), kAudioHardwareBadDeviceError);
  EXPECT_EQ(engine.inputNode().currentDevice(), idOf("low"));
  const size_t refusedAt = heard.size();
  ASSERT_TRUE(eventually([&] {
    const size_t size = heard.size();
    return size >= refusedAt + 8192 && heard.soundingSince(size - 8192) >= 6144;
  }));
  engine.stop();
  input->removeTapOnBus(0);
  std::lock_guard lock(heard.mutex);
  ASSERT_GE(heard.left.size(), refusedAt + 8192);
  const std::vector<float> after = sounding({heard.left.end() - 8192, heard.left.end()});
  ASSERT_GE(after.size(), 4096u);
  EXPECT_NEAR(frequencyOf(after, 44100), 440, 5);
  // One unbroken tone from the file, across the refusal: the capture was
  // never reopened, which would have started the file over. (Frames lost
  // to an overrun on a loaded machine splice it too.)
  const auto tone = withoutGaps(heard.left);
  ASSERT_GE(tone.size(), refusedAt / 2);
  if (engine.inputOverruns() == 0) {
    EXPECT_LT(largestStep(tone), 0.5f * 2 * std::numbers::pi * 440 / 44100 * 1.01);
  }
}

TEST_F(ALSADeviceMovesTest, ACaptureTheEngineFallsBehindOnCountsAnOverrun) {
  // The render thread stalls for half a second, longer than the capture's
  // ring holds: what the device gave meanwhile is lost, and said so.
  ALSAConfiguration::writeRawTone(file("low.raw"), 440, 5, 44100);
  AVAudioEngine engine;
  std::atomic<bool> stall{false};
  auto source = AVAudioSourceNode::make(
      [&](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t count) {
        if (stall.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (uint32_t c = 0; c < count; ++c) std::fill_n(channels[c], frames, 0.0f);
        return noErr;
      });
  engine.attachNode(source);
  engine.connect(source, engine.outputNode().shared_from_this(),
                 AVAudioFormat::standardFormat(44100, 2));
  ASSERT_EQ(chooseInput(engine, idOf("low")), noErr);
  Heard heard;
  auto input = engine.inputNode().shared_from_this();
  ASSERT_FALSE(input->installTapOnBus(0, 1024, nullptr, heard.block()));
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(eventually([&] { return heard.soundingSince(0) >= 4096; }));
  const uint64_t before = engine.inputOverruns();  // a busy machine's own
  stall = true;
  EXPECT_TRUE(eventually([&] { return engine.inputOverruns() > before; }));
  engine.stop();
  input->removeTapOnBus(0);
}

TEST_F(ALSADeviceMovesTest, ADeviceThatFailsMidStreamStopsTheEngineWithANoticeAndALogLine) {
  struct Case {
    const char* device;
    bool input;  // the capture device fails (tapped), else the output
  };
  for (const Case& c : {Case{"dying", false}, Case{"deadmic", true}, Case{"pipe", false}}) {
    SCOPED_TRACE(c.device);
    platform::log::LogCapture log;
    AVAudioEngine engine;
    std::mutex mutex;
    std::vector<std::string> notified;
    auto& center = audioEngineNotificationCenter();
    const auto token = center.addObserver(AVAudioEngineConfigurationChangeNotification,
                                          [&](const platform::foundation::Notification& note) {
                                            std::lock_guard lock(mutex);
                                            notified.push_back(note.userInfo.at("engine"));
                                          });
    ASSERT_EQ(c.input ? chooseInput(engine, idOf(c.device)) : choose(engine, idOf(c.device)),
              noErr);
    auto source = playSine(engine);
    Heard heard;
    auto input = engine.inputNode().shared_from_this();
    if (c.input) {
      ASSERT_FALSE(input->installTapOnBus(0, 1024, nullptr, heard.block()));
    }
    ASSERT_FALSE(engine.start());
    EXPECT_TRUE(eventually([&] { return !engine.isRunning(); }));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return !notified.empty();
    }));
    center.removeObserver(token);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(notified, std::vector<std::string>{engine.notificationObject()});
    }
    EXPECT_TRUE(log.contains(fmt::format("\"{}\" failed: Input/output error", c.device)));
    // Nothing renders any more: only the period the device was writing when
    // it was told to stop may still reach it (a busy machine finishes that
    // write after the notice). A renderer that went on would write several
    // periods meanwhile: a slow machine can hide that, never fake it.
    const uint64_t atNotice = engine.outputFramesWritten();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A stop after the loss is harmless, and ends what the loss let go.
    engine.stop();
    input->removeTapOnBus(0);
    const uint64_t written = engine.outputFramesWritten();
    EXPECT_LE(written, atNotice + 512);
    engine.stop();
    EXPECT_EQ(engine.outputFramesWritten(), written);
  }
}

TEST_F(ALSADeviceMovesTest, ADeviceThatStopsTakingDataFailsInTimeAndNeverHoldsUpAStop) {
  const size_t threads = entriesIn("/proc/self/task");
  // The stalled PCM's reader, once it runs.
  auto reader = [&] {
    pid_t pid = 0;
    std::ifstream in(file("reader.pid"));
    return in >> pid ? pid : 0;
  };
  // Whether the reader's pipe has less room than a page: the next write
  // blocks.
  auto pipeFull = [&] {
    const pid_t pid = reader();
    const int fd = pid > 0 ? ::open(fmt::format("/proc/{}/fd/0", pid).c_str(), O_RDONLY | O_NONBLOCK) : -1;
    if (fd < 0) return false;
    int queued = 0;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    const bool full = ::ioctl(fd, FIONREAD, &queued) == 0 && size > 0 && queued + 4096 > size;
    ::close(fd);  // another reader would keep the pipe open once the real one is gone
    return full;
  };
  // Ends the reader: the blocked write then fails, and the thread given up
  // on it ends by itself.
  auto endReader = [&] {
    pid_t pid = 0;
    ASSERT_TRUE(eventually([&] { return (pid = reader()) > 0; }));
    ::unlink(file("reader.pid").c_str());
    ::kill(pid, SIGKILL);
  };
  struct Case {
    const char* what;
    double stallTimeout;
    bool stopWhileStalled;  // the caller stops the engine before the stall is judged
  };
  for (const Case& c : {Case{"judged while running", 1, false}, Case{"stopped", 3, true}}) {
    SCOPED_TRACE(c.what);
    ALSAStream::setStallTimeout(c.stallTimeout);
    platform::log::LogCapture log;
    AVAudioEngine engine;
    std::atomic<int> notices{0};
    auto& center = audioEngineNotificationCenter();
    const auto token = center.addObserver(
        AVAudioEngineConfigurationChangeNotification,
        [&](const platform::foundation::Notification&) { ++notices; });
    ASSERT_EQ(choose(engine, idOf("stalled")), noErr);
    auto source = playSine(engine);
    ASSERT_FALSE(engine.start());
    if (!c.stopWhileStalled) {
      // The engine stops by itself, says why, and posts its notice.
      EXPECT_TRUE(eventually([&] { return notices.load() > 0 && !engine.isRunning(); }));
      EXPECT_TRUE(eventually(
          [&] { return log.contains("\"stalled\" failed: it took no data for 1 s"); }));
      EXPECT_FALSE(engine.isRunning());
    } else {
      // The pipe full and no frame passing since (the thread blocks in its
      // next write), the caller stops.
      ASSERT_TRUE(eventually(pipeFull));
      uint64_t seen = engine.outputFramesWritten();
      auto still = std::chrono::steady_clock::now();
      ASSERT_TRUE(eventually([&] {
        if (const uint64_t now = engine.outputFramesWritten(); now != seen) {
          seen = now;
          still = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - still > std::chrono::milliseconds(300);
      }));
    }
    {
      // The reader never reads until it is ended below, so a stop that
      // waited for it would never return. One that does not returns within
      // the stall limit; should it still run a minute on, the reader is
      // killed so that it returns, and the case fails on it.
      testsupport::HeldSideWatch watch(60, [&, killed = false]() mutable {
        if (const pid_t pid = reader(); pid > 0 && !killed) killed = ::kill(pid, SIGKILL) == 0;
      });
      EXPECT_TRUE(watch.returnsWhileHeld([&] { engine.stop(); })) << "the stop waited for the reader";
    }
    EXPECT_FALSE(engine.isRunning());
    center.removeObserver(token);
    // Either way the stall is said: by the engine, or by the stop that gave
    // the device up.
    EXPECT_TRUE(log.contains("\"stalled\" failed: it took no data") ||
                log.contains("\"stalled\" stalled while stopping: it took no data"));
    // While the blocked write still holds the PCM, a start is refused at
    // once rather than block another thread.
    const auto refused = engine.start();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->localizedDescription.find("still held"), std::string::npos)
        << refused->localizedDescription;
    endReader();
    EXPECT_TRUE(eventually([&] { return entriesIn("/proc/self/task") <= threads; }))
        << entriesIn("/proc/self/task") << " threads, " << threads << " before";
  }
  ALSAStream::setStallTimeout(0);
}

TEST_F(ALSADeviceMovesTest, ARefusedOutputDeviceLeavesThePlayingOneUninterrupted) {
  AVAudioEngine engine;
  ASSERT_EQ(choose(engine, idOf("recorder")), noErr);
  auto source = playSine(engine);
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= 8192; }));
  EXPECT_EQ(choose(engine, idOf("broken")), kAudioHardwareBadDeviceError);
  EXPECT_EQ(engine.outputNode().currentDevice(), idOf("recorder"));
  const uint64_t refusedAt = engine.outputFramesWritten();
  ASSERT_TRUE(eventually([&] { return engine.outputFramesWritten() >= refusedAt + 8192; }));
  engine.stop();
  // The file holds the whole play (less what the PCM still buffered at the
  // stop, two periods at most), one unbroken tone: the PCM was never
  // reopened, which would have started the file over.
  const auto left = leftOf(alsa.recorded(file("recorded.raw")));
  EXPECT_GE(left.size() + 2048, engine.outputFramesWritten());
  EXPECT_NEAR(testsupport::rmsOf(left), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_LT(largestStep(left), 0.5f * 2 * std::numbers::pi * 440 / 44100 * 1.01);
}

TEST_F(ALSADeviceMovesTest, APCMThatBlocksWhileOpeningFailsTheStartInTime) {
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  ALSAStream::setOpenTimeout(0.3);
  AVAudioEngine engine;
  ASSERT_EQ(choose(engine, idOf("fifo")), noErr);
  auto source = playSine(engine);
  const auto error = engine.start();
  ALSAStream::setOpenTimeout(0);
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription.find("\"fifo\""), std::string::npos);
  EXPECT_NE(error->localizedDescription.find("did not open"), std::string::npos);
  EXPECT_FALSE(engine.isRunning());
  // The open still blocks on its own thread. Starts meanwhile are refused
  // with the same error and leave no further thread or descriptor behind.
  const size_t threads = entriesIn("/proc/self/task");
  const size_t descriptors = entriesIn("/proc/self/fd");
  ALSAStream::setOpenTimeout(0.3);
  for (int again = 0; again < 2; ++again) {
    const auto refused = engine.start();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->localizedDescription, error->localizedDescription);
  }
  ALSAStream::setOpenTimeout(0);
  EXPECT_TRUE(eventually([&] {
    return entriesIn("/proc/self/task") <= threads && entriesIn("/proc/self/fd") <= descriptors;
  })) << entriesIn("/proc/self/task") << " threads, " << entriesIn("/proc/self/fd")
      << " descriptors; " << threads << " and " << descriptors << " after the first start";
  // A reader lets the abandoned open finish; the PCM then closes by itself
  // (the FIFO hangs up), and its opener ends.
  const int reader = ::open(file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  pollfd hangUp{reader, POLLIN, 0};
  EXPECT_TRUE(eventually([&] { return ::poll(&hangUp, 1, 0) > 0 && (hangUp.revents & POLLHUP); }));
  ::close(reader);
  EXPECT_TRUE(eventually([&] { return entriesIn("/proc/self/task") < threads; }));
}

TEST_F(ALSADeviceMovesTest, AFourChannelInputIsFourChannelsAndItsMapPicksChannelsTwoAndThree) {
  {
    // Channel c of four.raw holds the level (c + 1) / 10 throughout.
    std::ofstream out(file("four.raw"), std::ios::binary);
    for (int i = 0; i < 44100 * 5; ++i) {
      for (int c = 0; c < 4; ++c) {
        const auto sample = static_cast<int32_t>((c + 1) * 0.1 * 2147483647.0);
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
      }
    }
  }
  AVAudioEngine engine;
  ASSERT_EQ(chooseInput(engine, idOf("four")), noErr);
  EXPECT_EQ(engine.inputNode().inputFormat(0)->channelCount(), 4u);
  const int32_t map[] = {2, 3};
  ASSERT_EQ(AudioUnitSetProperty(*engine.inputNode().audioUnit(), kAudioOutputUnitProperty_ChannelMap,
                                 kAudioUnitScope_Output, 1, map, sizeof map),
            noErr);
  std::mutex mutex;
  std::vector<float> left, right;
  auto input = engine.inputNode().shared_from_this();
  ASSERT_FALSE(input->installTapOnBus(0, 1024, nullptr, [&](auto buffer, auto) {
    std::lock_guard lock(mutex);
    ASSERT_EQ(buffer->format()->channelCount(), 2u);
    left.insert(left.end(), buffer->floatChannelData()[0],
                buffer->floatChannelData()[0] + buffer->frameLength());
    right.insert(right.end(), buffer->floatChannelData()[1],
                 buffer->floatChannelData()[1] + buffer->frameLength());
  }));
  ASSERT_FALSE(engine.start());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return sounding(left).size() >= 8192;
  }));
  engine.stop();
  input->removeTapOnBus(0);
  std::lock_guard lock(mutex);
  const auto third = sounding(left);
  const auto fourth = sounding(right);
  ASSERT_FALSE(third.empty());
  ASSERT_FALSE(fourth.empty());
  EXPECT_NEAR(testsupport::rmsOf(third), 0.3, 0.001);
  EXPECT_NEAR(testsupport::rmsOf(fourth), 0.4, 0.001);
}
