#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/engine/AVAudioInputNode.h"
#include "platform/audio/format/AVAudioChannelLayout.h"
#include "platform/audio/hardware/ChannelMap.h"
#include "platform/audio/hardware/SimulatedInputSignal.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/OfflineRender.h"
#include "tests/support/TemporaryFolder.h"

using namespace platform::audio;
using testsupport::rmsOf;
using testsupport::zeroCrossingsOf;

namespace {

constexpr double kRate = 44100;

OSStatus setMap(AVAudioInputNode& input, const std::vector<int32_t>& map) {
  return AudioUnitSetProperty(*input.audioUnit(), kAudioOutputUnitProperty_ChannelMap,
                              kAudioUnitScope_Output, 1, map.data(),
                              static_cast<uint32_t>(map.size() * sizeof(int32_t)));
}

// The frequency a channel carries, from its zero crossings.
double frequencyOf(const std::vector<float>& samples) {
  return zeroCrossingsOf(samples) / 2.0 * kRate / static_cast<double>(samples.size());
}

// Renders the engine offline and collects what a tap on the input node gets,
// one vector per delivered channel.
struct TappedInput {
  testsupport::OfflineRender render{kRate};
  AVAudioInputNode& input = render.engine.inputNode();
  std::mutex mutex;
  std::vector<std::vector<float>> channels;
  std::atomic<uint32_t> frames{0};

  explicit TappedInput(uint32_t deviceChannels) {
    input.setHardwareFormat(standardFormatWithChannelLayout(
        kRate, *AVAudioChannelLayout::withLayoutTag(kAudioChannelLayoutTag_DiscreteInOrder |
                                                    deviceChannels)));
  }
  ~TappedInput() { input.removeTapOnBus(0); }

  void tap(std::shared_ptr<const AVAudioFormat> format = nullptr) {
    ASSERT_FALSE(input.installTapOnBus(0, 256, format, [this](auto buffer, auto) {
      std::lock_guard lock(mutex);
      const uint32_t count = buffer->format()->channelCount();
      channels.resize(count);
      for (uint32_t c = 0; c < count; ++c)
        channels[c].insert(channels[c].end(), buffer->floatChannelData()[c],
                           buffer->floatChannelData()[c] + buffer->frameLength());
      frames += buffer->frameLength();
    }));
  }
  // Renders `renderFrames` and waits until the tap has had `wanted` frames.
  void run(uint32_t renderFrames, uint32_t wanted) {
    render.render(renderFrames);
    platform::dispatch::runMainUntil([&] { return frames.load() >= wanted; }, 60);
  }
};

}  // namespace

TEST(ChannelMap, RefusesChannelsTheDeviceLacksAndRoutesTheRest) {
  const struct {
    std::vector<int32_t> entries;
    OSStatus status;
  } cases[] = {{{3, 1}, noErr},
               {{-1, 0}, noErr},
               {{}, noErr},
               {{4}, kAudioUnitErr_InvalidPropertyValue},
               {{-1, 1000000, -7}, kAudioUnitErr_InvalidPropertyValue},
               {{-2}, kAudioUnitErr_InvalidPropertyValue}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.entries));
    EXPECT_EQ(ChannelMap(c.entries).validate(4), c.status);
  }
  const AudioChannels device{{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  EXPECT_EQ(ChannelMap({3, -1, 0}).apply(device, 2), (AudioChannels{{4, 4}, {0, 0}, {1, 1}}));
  EXPECT_FALSE(ChannelMap::fromBytes("abc", 3));
}

TEST(AVAudioInputNodeStandIn, DeliversTheMappedDeviceChannelsTones) {
  TappedInput tapped(4);
  // A map naming a channel the device lacks is refused; the last good one stays.
  ASSERT_EQ(setMap(tapped.input, {3, 1, -1}), noErr);
  EXPECT_EQ(setMap(tapped.input, {-1, 1000000, -7}), kAudioUnitErr_InvalidPropertyValue);
  EXPECT_EQ(setMap(tapped.input, {4}), kAudioUnitErr_InvalidPropertyValue);
  ASSERT_TRUE(tapped.input.channelMap());
  EXPECT_EQ(tapped.input.channelMap()->entries(), (std::vector<int32_t>{3, 1, -1}));
  EXPECT_EQ(tapped.input.outputFormat(0)->channelCount(), 3u);

  // Nothing is connected to the input: the tap alone makes it run.
  tapped.tap();
  tapped.run(8192, 8192);
  EXPECT_EQ(tapped.frames.load(), 8192u);
  std::lock_guard lock(tapped.mutex);
  ASSERT_EQ(tapped.channels.size(), 3u);
  const double expected[] = {SimulatedInputSignal::toneFrequency(3),
                             SimulatedInputSignal::toneFrequency(1)};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(frequencyOf(tapped.channels[k]), expected[k], expected[k] * 0.03);
    EXPECT_NEAR(rmsOf(tapped.channels[k]), SimulatedInputSignal::toneAmplitude / std::sqrt(2.0),
                0.01);
  }
  EXPECT_EQ(rmsOf(tapped.channels[2]), 0.0);
}

TEST(AVAudioInputNodeStandIn, TapAskingForAnotherRateGetsTheToneResampled) {
  TappedInput tapped(1);
  tapped.tap(AVAudioFormat::standardFormat(22050, 1));
  tapped.run(8192 + 2048, 4096);
  std::lock_guard lock(tapped.mutex);
  ASSERT_EQ(tapped.channels.size(), 1u);
  // Half the rate: half the frames less the converter's delay, the same
  // 220 Hz in them.
  EXPECT_LE(tapped.frames.load(), (8192 + 2048) / 2);
  EXPECT_GE(tapped.frames.load(), 4096u);
  std::vector<float> settled(tapped.channels[0].begin() + 512, tapped.channels[0].end());
  EXPECT_NEAR(zeroCrossingsOf(settled) / 2.0 * 22050 / static_cast<double>(settled.size()),
              SimulatedInputSignal::toneFrequency(0), 220 * 0.03);
  EXPECT_NEAR(rmsOf(settled), SimulatedInputSignal::toneAmplitude / std::sqrt(2.0), 0.02);
}

TEST(AVAudioInputNodeStandIn, RemovingATapWaitsForTheCallInFlight) {
  TappedInput tapped(1);
  std::atomic<bool> inBlock{false}, release{false}, returned{false};
  std::atomic<int> calls{0};
  ASSERT_FALSE(tapped.input.installTapOnBus(0, 256, nullptr, [&](auto, auto) {
    ++calls;
    inBlock = true;
    while (!release) std::this_thread::yield();
  }));
  tapped.render.render(512);
  platform::dispatch::runMainUntil([&] { return inBlock.load(); }, 60);
  std::thread remover([&] {
    tapped.input.removeTapOnBus(0);
    returned = true;
  });
  // Once the removal has taken the tap it holds until the block is done, and
  // the second slice never arrives. Waiting for the tap to go, rather than a
  // few milliseconds, keeps a remover the machine has not yet run from
  // letting the second slice through before the removal began.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (tapped.input.hasTapOnBus(0) && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(tapped.input.hasTapOnBus(0));
  for (int i = 0; i < 50 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(returned.load());
  release = true;
  remover.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(AVAudioInputNodeStandIn, DeliversAFileTheTestNamesLooped) {
  testsupport::TemporaryFolder folder{"input-file"};
  const std::string path = folder.string() + "/voice.wav";
  // A stereo file of 300 frames: a ramp on the left, its negative on the right.
  {
    auto file = AVAudioFile::forWriting(path, AVAudioFormat::standardFormat(kRate, 2)->settings());
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 300);
    for (uint32_t i = 0; i < 300; ++i) {
      buffer->floatChannelData()[0][i] = static_cast<float>(i) / 512;
      buffer->floatChannelData()[1][i] = -static_cast<float>(i) / 512;
    }
    buffer->setFrameLength(300);
    ASSERT_FALSE(file->write(*buffer));
  }
  TappedInput tapped(2);
  EXPECT_FALSE(tapped.input.useFile(folder.string() + "/none.wav"));
  ASSERT_TRUE(tapped.input.useFile(path));
  ASSERT_EQ(setMap(tapped.input, {1, 0}), noErr);
  tapped.tap();
  tapped.run(1024, 1024);
  std::lock_guard lock(tapped.mutex);
  ASSERT_EQ(tapped.channels.size(), 2u);
  for (uint32_t i = 0; i < 1024; i += 37) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(tapped.channels[0][i], -static_cast<float>(i % 300) / 512, 1e-4);
    EXPECT_NEAR(tapped.channels[1][i], static_cast<float>(i % 300) / 512, 1e-4);
  }
}

TEST(AVAudioInputNodeStandIn, ASimulatedInputAt48kHzKeepsItsOwnPaceUnderA44kHzEngine) {
  AVAudioEngine engine;  // renders in real time at its output's 44100 Hz
  AVAudioInputNode& input = engine.inputNode();
  input.setHardwareFormat(AVAudioFormat::standardFormat(48000, 2));
  std::atomic<uint64_t> delivered{0};
  std::atomic<double> rate{0};
  ASSERT_FALSE(input.installTapOnBus(0, 512, nullptr, [&](auto buffer, auto) {
    rate = buffer->format()->sampleRate();
    delivered += buffer->frameLength();
  }));
  ASSERT_FALSE(engine.start());
  platform::dispatch::runMainUntil([&] { return engine.manualRenderingSampleTime() >= 44100; },
                                   60);
  // Counted once stopped: passes go on until the thread has ended.
  engine.stop();
  const int64_t rendered = engine.manualRenderingSampleTime();
  // Slices a busy tap thread could not take are counted, not delivered.
  auto tapped = [&] { return double(delivered.load() + input.tapDrops(0).frames); };
  platform::dispatch::runMainUntil([&] { return tapped() >= rendered * 48000.0 / 44100 - 1; }, 60);
  const double frames = tapped();
  input.removeTapOnBus(0);
  ASSERT_GE(rendered, 44100);
  EXPECT_EQ(rate.load(), 48000);
  // 48000 frames for every second the engine renders (44100 if paced as it).
  EXPECT_NEAR(frames / double(rendered), 48000.0 / 44100, 0.005);
}
