#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioSourceNode.h"
#include "platform/audio/engine/AVAudioUnitSampler.h"
#include "platform/audio/units/AudioUnitParameterOptions.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

using namespace platform::audio;

namespace {

// A source that plays a constant value on every channel.
std::shared_ptr<AVAudioSourceNode> constant(float value) {
  return AVAudioSourceNode::make(
      [value](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t channelCount) {
        for (uint32_t c = 0; c < channelCount; ++c) std::fill_n(channels[c], frames, value);
        return noErr;
      });
}

// What the log said a tap dropped because its block fell behind: the lines,
// and the slices and frames they add up to.
struct SaidDropped {
  int lines = 0;
  uint64_t slices = 0;
  uint64_t frames = 0;
};
SaidDropped saidDropped(const platform::log::LogCapture& log) {
  SaidDropped said;
  for (const auto& line : log.messages(platform::log::Channel::unified)) {
    const auto at = line.find(">: ");  // after the node's description
    if (line.find("dropped, its block fell behind") == std::string::npos || at == std::string::npos)
      continue;
    uint64_t slices = 0;
    uint64_t frames = 0;
    if (std::sscanf(line.c_str() + at + 3, "%" SCNu64 " slices (%" SCNu64 " frames)", &slices,
                    &frames) != 2)
      continue;
    ++said.lines;
    said.slices += slices;
    said.frames += frames;
  }
  return said;
}

struct OfflineEngine {
  AVAudioEngine engine;
  std::shared_ptr<const AVAudioFormat> format = AVAudioFormat::standardFormat(44100, 2);
  std::shared_ptr<AVAudioNode> output = engine.outputNode().shared_from_this();

  OfflineEngine() {
    EXPECT_FALSE(
        engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, 256));
    EXPECT_FALSE(engine.start());
  }
  std::shared_ptr<AVAudioPCMBuffer> render(uint32_t frames) {
    auto buffer = AVAudioPCMBuffer::make(format, 256);
    std::optional<AudioError> error;
    EXPECT_EQ(engine.renderOffline(frames, *buffer, error),
              AVAudioEngineManualRenderingStatus::success);
    EXPECT_FALSE(error);
    return buffer;
  }
};

}  // namespace

TEST(AVAudioEngineStandIn, MixerSumsItsInputsWithVolumeAndPan) {
  OfflineEngine offline;
  auto& engine = offline.engine;
  auto mixer = AVAudioMixerNode::make();
  auto a = constant(0.25f);
  auto b = constant(0.5f);
  for (auto node : std::vector<std::shared_ptr<AVAudioNode>>{mixer, a, b}) {
    ASSERT_TRUE(engine.attachNode(node));
  }
  ASSERT_TRUE(engine.connect(mixer, offline.output, offline.format));
  ASSERT_TRUE(engine.connect(a, mixer, offline.format));
  EXPECT_EQ(mixer->nextAvailableInputBus(), 1u);
  ASSERT_TRUE(engine.connect(b, mixer, offline.format));
  EXPECT_EQ(engine.inputConnectionPoint(*mixer, 1)->node, b);

  auto buffer = offline.render(64);
  EXPECT_EQ(buffer->frameLength(), 64u);
  EXPECT_FLOAT_EQ(buffer->floatChannelData()[0][10], 0.75f);
  EXPECT_FLOAT_EQ(buffer->floatChannelData()[1][63], 0.75f);

  mixer->setOutputVolume(2);
  mixer->setPan(0.5f);  // left at half, right whole
  buffer = offline.render(8);
  EXPECT_FLOAT_EQ(buffer->floatChannelData()[0][0], 0.75f);
  EXPECT_FLOAT_EQ(buffer->floatChannelData()[1][0], 1.5f);
  EXPECT_EQ(engine.manualRenderingSampleTime(), 72);

  mixer->setOutputVolume(-1);
  EXPECT_EQ(mixer->outputVolume(), 0.0f);
  mixer->setPan(NAN);
  EXPECT_EQ(mixer->pan(), 0.0f);

  // Each slice's sum starts from silence, whatever the last one held: with a
  // mono input fitted to both channels first, then with none at all.
  mixer->setOutputVolume(1);
  engine.disconnectNodeInput(*mixer);
  ASSERT_TRUE(engine.connect(a, mixer, 0, 0, AVAudioFormat::standardFormat(44100, 1)));
  ASSERT_TRUE(engine.connect(b, mixer, 0, 1, offline.format));
  for (int slice = 0; slice < 2; ++slice) {
    buffer = offline.render(16);
    EXPECT_FLOAT_EQ(buffer->floatChannelData()[0][15], 0.75f);
    EXPECT_FLOAT_EQ(buffer->floatChannelData()[1][0], 0.75f);
  }
  engine.disconnectNodeInput(*mixer);
  buffer = offline.render(16);
  for (uint32_t c = 0; c < 2; ++c)
    EXPECT_EQ(std::count(buffer->floatChannelData()[c], buffer->floatChannelData()[c] + 16, 0.0f), 16);
}

TEST(AVAudioEngineStandIn, GraphRefusesSelfLoopsCyclesForeignNodesAndBadBuses) {
  AVAudioEngine engine;
  AVAudioEngine other;
  auto format = AVAudioFormat::standardFormat(44100, 2);
  auto x = std::make_shared<AVAudioUnit>();
  auto y = std::make_shared<AVAudioUnit>();
  auto foreign = std::make_shared<AVAudioUnit>();
  engine.attachNode(x);
  engine.attachNode(y);
  other.attachNode(foreign);
  EXPECT_FALSE(engine.attachNode(foreign));
  EXPECT_EQ(foreign->engine(), &other);

  EXPECT_FALSE(engine.connect(x, x, format));
  ASSERT_TRUE(engine.connect(x, y, format));
  EXPECT_FALSE(engine.connect(y, x, format));        // would loop
  EXPECT_FALSE(engine.connect(foreign, y, format));  // another engine's node
  EXPECT_FALSE(engine.connect(x, y, 0, 5, format));  // a plain unit has one input bus
  EXPECT_FALSE(engine.connect(x, y, 0, 0, std::make_shared<const AVAudioFormat>()));
  EXPECT_EQ(engine.connections().size(), 1u);

  engine.detachNode(y);
  EXPECT_EQ(y->engine(), nullptr);
  EXPECT_TRUE(engine.connections().empty());
}

TEST(AVAudioEngineStandIn, ConnectingToPointsKeepsExactlyThosePoints) {
  AVAudioEngine engine;
  auto format = AVAudioFormat::standardFormat(44100, 2);
  auto source = std::make_shared<AVAudioUnitSampler>();
  auto m1 = AVAudioMixerNode::make();
  auto m2 = AVAudioMixerNode::make();
  for (auto node : std::vector<std::shared_ptr<AVAudioNode>>{source, m1, m2}) {
    engine.attachNode(node);
  }
  ASSERT_TRUE(engine.connect(source, {{m1, 0}, {m2, 3}}, 0, format));
  auto points = engine.outputConnectionPoints(*source, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1], (AVAudioConnectionPoint{m2, 3}));
  EXPECT_EQ(m2->numberOfInputs(), 4u);
  ASSERT_TRUE(engine.connect(source, {{m2, 0}}, 0, format));
  EXPECT_EQ(engine.outputConnectionPoints(*source, 0).size(), 1u);
  EXPECT_FALSE(engine.inputConnectionPoint(*m1, 0));
}

namespace {

// Plays its input twice as fast: takes two input frames for each it renders
// and keeps the first of each pair.
class DoubleSpeed : public AVAudioNode {
 public:
  static std::shared_ptr<DoubleSpeed> make() {
    return std::shared_ptr<DoubleSpeed>(new DoubleSpeed);
  }
  std::vector<size_t> inputSizes;

 protected:
  uint32_t inputFramesNeeded(uint32_t frames) override { return 2 * frames; }
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override {
    if (inputs.empty() || inputs[0] == nullptr) return;
    inputSizes.push_back((*inputs[0])[0].size());
    for (size_t c = 0; c < output.size(); ++c) {
      for (uint32_t i = 0; i < frames && 2 * i < (*inputs[0])[c].size(); ++i)
        output[c][i] = (*inputs[0])[c][2 * i];
    }
  }
};

// A source whose every sample is its own frame number.
std::shared_ptr<AVAudioSourceNode> frameCounter() {
  return AVAudioSourceNode::make([](bool&, int64_t start, uint32_t frames, float* const* channels,
                                    uint32_t channelCount) {
    for (uint32_t c = 0; c < channelCount; ++c) {
      for (uint32_t i = 0; i < frames; ++i) channels[c][i] = static_cast<float>(start + i);
    }
    return noErr;
  });
}

}  // namespace

TEST(AVAudioEngineStandIn, ANodeThatChangesThePacePullsWhatItNeedsOnItsInputsTimeline) {
  OfflineEngine offline;
  auto& engine = offline.engine;
  auto fast = DoubleSpeed::make();
  auto source = frameCounter();
  ASSERT_TRUE(engine.attachNode(fast));
  ASSERT_TRUE(engine.attachNode(source));
  ASSERT_TRUE(engine.connect(fast, offline.output, offline.format));
  ASSERT_TRUE(engine.connect(source, fast, offline.format));

  auto first = offline.render(64);
  EXPECT_FLOAT_EQ(first->floatChannelData()[1][10], 20.0f);
  auto second = offline.render(64);
  EXPECT_FLOAT_EQ(second->floatChannelData()[0][0], 128.0f);
  EXPECT_FLOAT_EQ(second->floatChannelData()[0][63], 254.0f);
  EXPECT_EQ(fast->inputSizes, (std::vector<size_t>{128, 128}));
  // The engine's clock follows the output; the source's runs twice as fast.
  EXPECT_EQ(engine.manualRenderingSampleTime(), 128);
  EXPECT_EQ(fast->lastRenderTime()->sampleTime(), 64);
  EXPECT_EQ(source->lastRenderTime()->sampleTime(), 128);

  // Bypassed, it takes what it renders; a reset puts both clocks back together.
  fast->auAudioUnit()->setShouldBypassEffect(true);
  offline.render(16);
  EXPECT_EQ(fast->inputSizes.size(), 2u);
  engine.reset();
  fast->auAudioUnit()->setShouldBypassEffect(false);
  offline.render(16);
  EXPECT_EQ(source->lastRenderTime()->sampleTime(), 0);
}

TEST(AVAudioEngineStandIn, OfflineRenderRefusesMisuseAndAnswersQueuedStatuses) {
  AVAudioEngine engine;
  auto format = AVAudioFormat::standardFormat(44100, 2);
  auto buffer = AVAudioPCMBuffer::make(format, 64);
  std::optional<AudioError> error;
  EXPECT_EQ(engine.renderOffline(16, *buffer, error), AVAudioEngineManualRenderingStatus::error);
  EXPECT_TRUE(error);
  ASSERT_FALSE(
      engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, 32));
  EXPECT_EQ(engine.renderOffline(16, *buffer, error), AVAudioEngineManualRenderingStatus::error);
  engine.start();
  EXPECT_EQ(engine.renderOffline(33, *buffer, error), AVAudioEngineManualRenderingStatus::error);
  engine.queueRenderStatuses({AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext});
  EXPECT_EQ(engine.renderOffline(16, *buffer, error),
            AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext);
  EXPECT_EQ(engine.renderOffline(16, *buffer, error), AVAudioEngineManualRenderingStatus::success);
  EXPECT_EQ(buffer->frameLength(), 16u);
  EXPECT_FLOAT_EQ(buffer->floatChannelData()[0][0], 0.0f);  // nothing connected: silence
}

TEST(AVAudioEngineStandIn, RampsMoveAParameterAsFramesAreRendered) {
  OfflineEngine offline;
  auto unit = std::make_shared<AVAudioUnit>();
  auto gain = AUParameterTree::createParameter("gain", "Gain", 7, 0, 10, 0, std::nullopt,
                                               kAudioUnitParameterFlag_CanRamp, {}, {});
  unit->auAudioUnit()->setParameterTree(
      AUParameterTree::createTree({std::static_pointer_cast<AUParameterNode>(gain)}));
  auto source = constant(0.1f);
  offline.engine.attachNode(unit);
  offline.engine.attachNode(source);
  offline.engine.connect(unit, offline.output, offline.format);
  offline.engine.connect(source, unit, offline.format);

  unit->auAudioUnit()->scheduleParameterBlock()(AUEventSampleTimeImmediate + 100, 200, 7, 8);
  offline.render(100);
  EXPECT_EQ(gain->value(), 0.0f);  // still waiting for its delay
  offline.render(100);
  EXPECT_FLOAT_EQ(gain->value(), 4.0f);
  offline.render(200);
  EXPECT_FLOAT_EQ(gain->value(), 8.0f);

  EXPECT_EQ(AudioUnitSetParameter(*unit->audioUnit(), 7, kAudioUnitScope_Global, 0, 50, 0), noErr);
  EXPECT_EQ(gain->value(), 10.0f);  // clamped
  EXPECT_EQ(AudioUnitSetParameter(*unit->audioUnit(), 9, kAudioUnitScope_Global, 0, 1, 0),
            kAudioUnitErr_InvalidParameter);
  gain->setValue(NAN);
  EXPECT_EQ(gain->value(), 10.0f);
}

TEST(AVAudioEngineStandIn, AUnitKeepsOnlyARecentWindowOfWhatItWasAsked) {
  auto unit = std::make_shared<AVAudioUnit>();
  auto gain = AUParameterTree::createParameter("gain", "Gain", 7, 0, 10, 0, std::nullopt,
                                               kAudioUnitParameterFlag_CanRamp, {}, {});
  unit->auAudioUnit()->setParameterTree(
      AUParameterTree::createTree({std::static_pointer_cast<AUParameterNode>(gain)}));
  auto schedule = unit->auAudioUnit()->scheduleParameterBlock();
  for (int i = 0; i < 100000; ++i) {
    schedule(AUEventSampleTimeImmediate, 0, 7, static_cast<AUValue>(i % 10));
    AudioUnitSetParameter(*unit->audioUnit(), 7, kAudioUnitScope_Global, 0,
                          static_cast<AUValue>(i % 10), static_cast<uint32_t>(i));
    unit->auAudioUnit()->advanceRender(1);
  }
  const auto ramps = unit->auAudioUnit()->scheduledRamps();
  const auto calls = unit->audioUnit()->setParameterCalls();
  EXPECT_LE(ramps.size(), 4096u);
  EXPECT_LE(calls.size(), 4096u);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().bufferOffset, 99999u);  // the newest are the ones kept
  EXPECT_EQ(ramps.back().value, 9.0f);
}

// MIDI waits for the render thread only while an engine runs the unit, and
// then in a list of fixed size that keeps the newest events; every drop is
// counted.
TEST(AVAudioEngineStandIn, MIDIWaitsInABoundedListOnlyWhileTheUnitRenders) {
  OfflineEngine offline;
  auto sampler = std::make_shared<AVAudioUnitSampler>();
  const auto unit = sampler->auAudioUnit();
  auto block = unit->scheduleMIDIEventBlock();
  const uint8_t note[] = {0x90, 60, 100};
  EXPECT_FALSE(unit->isRendering());
  block(AUEventSampleTimeImmediate, 0, 3, note);  // not attached
  EXPECT_EQ(unit->droppedMIDIEventCount(), 1u);
  ASSERT_TRUE(offline.engine.attachNode(sampler));
  EXPECT_TRUE(unit->isRendering());
  const size_t capacity = AUAudioUnit::midiEventListCapacity;
  for (size_t i = 0; i < capacity + 10; ++i)
    block(AUEventSampleTimeImmediate + static_cast<int64_t>(i), 0, 3, note);
  EXPECT_EQ(unit->droppedMIDIEventCount(), 11u);
  const auto taken = unit->takeMIDIEvents();
  ASSERT_EQ(taken.size(), capacity);
  EXPECT_EQ(taken.front().time, AUEventSampleTimeImmediate + 10);
  for (int i = 0; i < 5; ++i) block(AUEventSampleTimeImmediate, 0, 3, note);
  offline.engine.stop();  // what waits goes
  EXPECT_FALSE(unit->isRendering());
  EXPECT_EQ(unit->droppedMIDIEventCount(), 16u);
  block(AUEventSampleTimeImmediate, 0, 3, note);
  EXPECT_EQ(unit->droppedMIDIEventCount(), 17u);
  EXPECT_FALSE(offline.engine.start());
  EXPECT_TRUE(unit->isRendering());
  EXPECT_TRUE(unit->takeMIDIEvents().empty());
  offline.engine.detachNode(sampler);
  EXPECT_FALSE(unit->isRendering());
}

// What ends notes is never pushed out by the count of other events: a
// note-off the full list drops while the unit renders, and every release
// while it does not, is kept one per channel and key (per channel and
// controller), the later replacing the earlier, and comes first at the next
// take.
TEST(AVAudioEngineStandIn, ReleasesAreKeptOnePerKeyWhateverElseArrives) {
  OfflineEngine offline;
  auto sampler = std::make_shared<AVAudioUnitSampler>();
  const auto unit = sampler->auAudioUnit();
  auto block = unit->scheduleMIDIEventBlock();
  ASSERT_TRUE(offline.engine.attachNode(sampler));
  using Bytes = std::vector<uint8_t>;
  const auto send = [&](const Bytes& bytes) {
    block(AUEventSampleTimeImmediate, 0, bytes.size(), bytes.data());
  };
  const auto bytesOf = [](const std::vector<AUAudioUnit::ScheduledMIDIEvent>& events) {
    std::vector<Bytes> all;
    for (const auto& e : events) all.push_back(e.bytes);
    return all;
  };
  const size_t capacity = AUAudioUnit::midiEventListCapacity;

  // Rendering: a note-off, then a burst of other notes twice the list's size.
  send({0x80, 69, 0});
  for (size_t i = 0; i < 2 * capacity; ++i) send({0x90, 60, 100});
  auto taken = bytesOf(unit->takeMIDIEvents());
  ASSERT_EQ(taken.size(), capacity + 1);
  EXPECT_EQ(taken.front(), (Bytes{0x80, 69, 0}));
  EXPECT_EQ(unit->droppedMIDIEventCount(), capacity);

  // Stopped: thousands of releases of one key, a mode change and back, and
  // the pedal lifted on two channels keep one each; the held key's survives.
  offline.engine.stop();
  send({0x80, 69, 0});
  send({0xB0, 126, 0});  // mono
  for (int i = 0; i < 5000; ++i) send({static_cast<uint8_t>(i & 1 ? 0x80 : 0x90), 60, 0});
  send({0xB0, 127, 0});  // poly: replaces mono
  send({0xB0, 64, 0});
  send({0xB1, 64, 10});
  send({0x90, 61, 100});  // a note: dropped
  EXPECT_FALSE(offline.engine.start());
  taken = bytesOf(unit->takeMIDIEvents());
  EXPECT_EQ(taken, (std::vector<Bytes>{
                       {0x80, 69, 0}, {0xB0, 127, 0}, {0x80, 60, 0}, {0xB0, 64, 0}, {0xB1, 64, 10}}));
  EXPECT_TRUE(unit->takeMIDIEvents().empty()) << "each delivered once";
}

TEST(AVAudioEngineStandIn, TapsReceiveRenderedSlicesOffTheRenderThread) {
  OfflineEngine offline;
  auto source = constant(0.5f);
  offline.engine.attachNode(source);
  offline.engine.connect(source, offline.output, offline.format);
  std::atomic<int> delivered{0};
  std::atomic<bool> sameThread{false};
  const auto renderThread = std::this_thread::get_id();
  ASSERT_EQ(
      source->installTapOnBus(0, 64, nullptr, [&](std::shared_ptr<AVAudioPCMBuffer> buffer, auto) {
        sameThread = std::this_thread::get_id() == renderThread;
        if (buffer->frameLength() == 64 && buffer->floatChannelData()[1][3] == 0.5f) ++delivered;
      }),
      std::nullopt);
  // A second tap on the bus is refused with the platform's reason.
  const auto second = source->installTapOnBus(0, 64, nullptr, [](auto, auto) {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->localizedDescription, "required condition is false: nullptr == Tap()");
  EXPECT_TRUE(source->installTapOnBus(1, 64, nullptr, [](auto, auto) {}));
  offline.render(64);
  offline.render(64);
  platform::dispatch::runMainUntil([&] { return delivered == 2; }, 60);
  EXPECT_EQ(delivered, 2);
  EXPECT_FALSE(sameThread);
  source->removeTapOnBus(0);
  EXPECT_FALSE(source->hasTapOnBus(0));
}

TEST(AVAudioEngineStandIn, RunningEngineRendersOnItsOwnThread) {
  AVAudioEngine engine;
  auto source = constant(0.5f);
  engine.attachNode(source);
  engine.connect(source, engine.outputNode().shared_from_this(), nullptr);
  EXPECT_FALSE(engine.start());
  EXPECT_TRUE(engine.isRunning());
  platform::dispatch::runMainUntil([&] { return source->lastRenderTime() != nullptr; }, 60);
  engine.stop();
  ASSERT_NE(source->lastRenderTime(), nullptr);
  engine.setStartFailure(-10875);
  auto failure = engine.start();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, -10875);
  EXPECT_FALSE(engine.isRunning());
}

TEST(AVAudioEngineStandIn, TheSimulatedDeviceKeepsRealTimeAndSaysWhatItGivesUp) {
  // Slow passes (a slice of 11.6 ms taking 5 ms to render) are made up by
  // the next deadlines; a pass stalled for a second is more than the device
  // makes up, so the slices beyond are given up, counted and logged. Either
  // way what was rendered plus what was given up keeps to the device's
  // clock, however busy the machine: never ahead of it, and, whenever the
  // device thread gets a processor, behind it by no more than what the
  // device makes up (a quarter second) and a slice. A device that lost the
  // time its passes took, or gave slices up without counting them, trails
  // further for good.
  struct Case {
    const char* name;
    std::chrono::milliseconds perPass;
    std::chrono::milliseconds stall;
  };
  for (const Case& c : {Case{"slow passes", std::chrono::milliseconds(5), {}},
                        Case{"one stall", {}, std::chrono::milliseconds(1000)}}) {
    SCOPED_TRACE(c.name);
    using Clock = std::chrono::steady_clock;
    platform::log::LogCapture log;
    AVAudioEngine engine;
    std::atomic<bool> stallNow{false}, stallOver{c.stall.count() == 0};
    // The device's first pass: its clock started just before.
    std::atomic<Clock::rep> firstPass{0};
    auto source = AVAudioSourceNode::make(
        [&](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t count) {
          if (firstPass.load() == 0) firstPass = Clock::now().time_since_epoch().count();
          std::this_thread::sleep_for(c.perPass);
          if (stallNow.exchange(false)) {
            std::this_thread::sleep_for(c.stall);
            stallOver = true;
          }
          for (uint32_t ch = 0; ch < count; ++ch) std::fill_n(channels[ch], frames, 0.0f);
          return noErr;
        });
    engine.attachNode(source);
    engine.connect(source, engine.outputNode().shared_from_this(),
                   AVAudioFormat::standardFormat(44100, 2));
    auto accounted = [&] {
      const auto time = source->lastRenderTime();
      return (time ? time->sampleTime() + 512 : 0) +
             static_cast<int64_t>(engine.simulatedSlicesDropped()) * 512;
    };
    // The device's clock in frames, from `origin` to now.
    auto clockFrames = [](Clock::time_point origin) {
      return std::chrono::duration<double>(Clock::now() - origin).count() * 44100;
    };
    const Clock::time_point beforeStart = Clock::now();
    ASSERT_FALSE(engine.start());
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return accounted() > 0; }, 60));
    const Clock::time_point started{Clock::duration(firstPass.load())};
    if (c.stall.count() > 0) stallNow = true;
    // Three seconds, in which slow passes not made up would fall a second
    // behind, and the stall, if any, is over.
    const Clock::time_point from = Clock::now();
    ASSERT_TRUE(platform::dispatch::runMainUntil(
        [&] { return Clock::now() - from >= std::chrono::seconds(3) && stallOver; }, 60));
    // The clock is read first, so that time the test waits for a processor
    // between the two readings counts for the device.
    double behind = 0;
    EXPECT_TRUE(platform::dispatch::runMainUntil(
        [&] {
          const double due = clockFrames(started);
          behind = due - static_cast<double>(accounted());
          return behind <= 0.3 * 44100;
        },
        60))
        << behind / 44100 << " s behind the clock";
    const double ahead = static_cast<double>(accounted()) - clockFrames(beforeStart);
    EXPECT_LE(ahead, 0.3 * 44100) << ahead / 44100 << " s ahead of the clock";
    engine.stop();
    if (c.stall.count() > 0) {
      EXPECT_GE(engine.simulatedSlicesDropped(), 44100u / 2 / 512);
      EXPECT_TRUE(log.contains("The simulated output device fell behind"));
    }
  }
}

TEST(AVAudioEngineStandIn, TwoThreadsConnectingAtOnceAreBothHeardInTheMix) {
  // Each try: two threads connect a source of their own to one mixer at the
  // same moment; the next pass must hear both (0.25 + 0.125).
  for (int attempt = 0; attempt < 400; ++attempt) {
    OfflineEngine offline;
    auto& engine = offline.engine;
    auto mixer = AVAudioMixerNode::make();
    auto a = constant(0.25f);
    auto b = constant(0.125f);
    for (auto node : std::vector<std::shared_ptr<AVAudioNode>>{mixer, a, b})
      ASSERT_TRUE(engine.attachNode(node));
    ASSERT_TRUE(engine.connect(mixer, offline.output, offline.format));
    std::atomic<int> ready{0};
    auto connect = [&](const std::shared_ptr<AVAudioNode>& source) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      engine.connect(source, mixer, offline.format);
    };
    std::thread first(connect, a);
    std::thread second(connect, b);
    first.join();
    second.join();
    const auto buffer = offline.render(256);
    ASSERT_FLOAT_EQ(buffer->floatChannelData()[0][100], 0.375f) << "try " << attempt;
  }
}

TEST(AVAudioEngineStandIn, ATapThatFallsBehindCountsAndLogsItsDropsUnlessItsBacklogHoldsThem) {
  for (const double backlog : {0.0, 3.0}) {
    SCOPED_TRACE(backlog);
    platform::log::LogCapture log;
    AVAudioEngine engine;
    auto source = constant(0.5f);
    engine.attachNode(source);
    engine.connect(source, engine.outputNode().shared_from_this(), nullptr);
    std::atomic<bool> hold{true};
    std::atomic<uint64_t> delivered{0};
    ASSERT_FALSE(source->installTapOnBus(
        0, 512, nullptr,
        [&](std::shared_ptr<AVAudioPCMBuffer> buffer, auto) {
          while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          delivered += buffer->frameLength();
        },
        backlog));
    ASSERT_FALSE(engine.start());
    // The block stalls while the engine renders a second.
    auto rendered = [&] {
      const auto time = source->lastRenderTime();
      return time ? time->sampleTime() : int64_t{0};
    };
    platform::dispatch::runMainUntil([&] { return rendered() >= 44100; }, 60);
    ASSERT_GE(rendered(), 44100);
    hold = false;
    const int64_t released = rendered();
    if (backlog == 0) {
      // 32 slices wait; the rest of the second is lost, counted, and said
      // in a line at the first drop and one for the rest once caught up.
      EXPECT_TRUE(platform::dispatch::runMainUntil(
          [&] { return saidDropped(log).frames == source->tapDrops(0).frames; }, 60));
      const auto drops = source->tapDrops(0);
      EXPECT_GE(drops.frames, 44100u - 32 * 512 - 1024);
      EXPECT_EQ(drops.frames, drops.slices * 512);
      EXPECT_EQ(saidDropped(log).slices, drops.slices);
      EXPECT_GE(saidDropped(log).lines, 1);
    } else {
      // Everything rendered reaches the block once it catches up.
      platform::dispatch::runMainUntil(
          [&] { return delivered.load() >= static_cast<uint64_t>(released); }, 60);
      EXPECT_GE(delivered.load(), static_cast<uint64_t>(released));
      EXPECT_EQ(source->tapDrops(0).slices, 0u);
      EXPECT_FALSE(log.contains("dropped"));
    }
    engine.stop();
    source->removeTapOnBus(0);
  }
}

TEST(AVAudioEngineStandIn, ATapWhoseBlockStallsIsLoggedWithinSecondsOfItsFirstDrop) {
  platform::log::LogCapture log;
  AVAudioEngine engine;
  auto source = constant(0.5f);
  engine.attachNode(source);
  engine.connect(source, engine.outputNode().shared_from_this(), nullptr);
  std::atomic<bool> hold{true};
  ASSERT_FALSE(source->installTapOnBus(0, 512, nullptr, [&](auto, auto) {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  ASSERT_FALSE(engine.start());
  ASSERT_TRUE(
      platform::dispatch::runMainUntil([&] { return source->tapDrops(0).slices > 0; }, 60));
  // Said while the block still holds its thread, which it does until the
  // line is there: a line that waited for the block would never come. The
  // watch looks once a second; a minute is for a busy machine.
  EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return saidDropped(log).lines > 0; }, 60));
  EXPECT_GT(saidDropped(log).slices, 0u);
  hold = false;
  engine.stop();
  source->removeTapOnBus(0);
}

TEST(AVAudioEngineStandIn, ATapRemovedFromItsOwnBlockCountsAndLogsWhatItLeavesQueued) {
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "removed");
    platform::log::LogCapture log;
    AVAudioEngine engine;
    auto source = constant(0.5f);
    engine.attachNode(source);
    engine.connect(source, engine.outputNode().shared_from_this(), nullptr);
    auto rendered = [&] {
      const auto time = source->lastRenderTime();
      return time ? time->sampleTime() : int64_t{0};
    };
    std::atomic<int> calls{0};
    std::atomic<int64_t> queuedAtLeast{0};
    std::optional<AVAudioNode::TapEnd> end;
    std::atomic<bool> returned{false};
    // Held by the block: gone once the tap's thread has ended.
    auto held = std::make_shared<int>();
    const std::weak_ptr<int> tapAlive = held;
    ASSERT_FALSE(source->installTapOnBus(0, 512, nullptr, [&, held](auto buffer, auto when) {
      if (calls++ > 0) return;
      // A fifth of a second more is rendered behind this slice (within the
      // queue's cushion), then the block takes the tap off.
      const int64_t behind = when->sampleTime() + buffer->frameLength();
      while (rendered() < behind + 8192)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      queuedAtLeast = rendered() - behind;
      if (finish) {
        end = source->finishTapOnBus(0, 5);
      } else {
        source->removeTapOnBus(0);
      }
      returned = true;
    }));
    held.reset();
    ASSERT_FALSE(engine.start());
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return returned.load(); }, 60));
    engine.stop();
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return tapAlive.expired(); }, 30));
    EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return log.contains("removed with"); }, 30));
    const auto lines = log.messages(platform::log::Channel::unified);
    uint64_t slices = 0;
    uint64_t frames = 0;
    for (const auto& line : lines) {
      if (line.find("removed with") == std::string::npos) continue;
      ASSERT_EQ(std::sscanf(line.substr(line.find("removed with")).c_str(),
                            "removed with %" SCNu64 " slices (%" SCNu64 " frames)", &slices,
                            &frames),
                2)
          << line;
    }
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GE(frames, uint64_t(queuedAtLeast.load()));
    EXPECT_EQ(frames, slices * 512);
    if (finish) {
      ASSERT_TRUE(end);
      EXPECT_EQ(end->leftQueued.frames, frames);
      EXPECT_GE(end->lost.frames, frames);
      // Said once: as left at the removal, not again as dropped (drops of
      // its own a loaded machine may add).
      EXPECT_EQ(saidDropped(log).frames, end->lost.frames - end->leftQueued.frames);
    }
  }
}

TEST(AVAudioEngineStandIn, ATapThatStaysBehindIsLoggedAtItsFirstDropAndThenNowAndThen) {
  platform::log::LogCapture log;
  AVAudioEngine engine;
  auto source = constant(0.5f);
  engine.attachNode(source);
  engine.connect(source, engine.outputNode().shared_from_this(), nullptr);
  // A block three times slower than real time: it never catches up.
  std::atomic<bool> slow{true};
  ASSERT_FALSE(source->installTapOnBus(0, 512, nullptr, [&](auto buffer, auto) {
    if (slow.load())
      std::this_thread::sleep_for(std::chrono::duration<double>(3.0 * buffer->frameLength() / 44100));
  }));
  ASSERT_FALSE(engine.start());
  auto dropLines = [&] {
    const auto lines = log.messages(platform::log::Channel::unified);
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("dropped, its block fell behind") != std::string::npos;
    });
  };
  EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return dropLines() > 0; }, 30));
  // Not a line per drop: more slices go while the block stays behind.
  const uint64_t seen = source->tapDrops(0).slices;
  EXPECT_TRUE(platform::dispatch::runMainUntil(
      [&] { return source->tapDrops(0).slices >= seen + 20; }, 30));
  EXPECT_LE(dropLines(), 2);
  slow = false;
  engine.stop();
  source->removeTapOnBus(0);
}

TEST(AVAudioEngineStandIn, OfflineSlicesLongerThanATapsQueueAllReachItWhole) {
  // Slices of a second, longer than the 0.37 s a tap's queue holds: each
  // waits for room and reaches the block whole, in order.
  AVAudioEngine engine;
  const auto format = AVAudioFormat::standardFormat(44100, 2);
  ASSERT_FALSE(
      engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, 44100));
  int64_t time = 0;
  auto ramp = AVAudioSourceNode::make([&time](bool&, int64_t, uint32_t frames,
                                             float* const* channels, uint32_t count) {
    for (uint32_t i = 0; i < frames; ++i)
      for (uint32_t c = 0; c < count; ++c) channels[c][i] = static_cast<float>(time + i);
    time += frames;
    return noErr;
  });
  engine.attachNode(ramp);
  engine.connect(ramp, engine.outputNode().shared_from_this(), format);
  std::mutex mutex;
  std::vector<float> heard;
  ASSERT_FALSE(ramp->installTapOnBus(0, 44100, nullptr, [&](auto buffer, auto) {
    std::lock_guard lock(mutex);
    heard.insert(heard.end(), buffer->floatChannelData()[1],
                 buffer->floatChannelData()[1] + buffer->frameLength());
  }));
  ASSERT_FALSE(engine.start());
  auto buffer = AVAudioPCMBuffer::make(format, 44100);
  for (int slice = 0; slice < 3; ++slice) {
    std::optional<AudioError> error;
    ASSERT_EQ(engine.renderOffline(44100, *buffer, error),
              AVAudioEngineManualRenderingStatus::success);
  }
  platform::dispatch::runMainUntil([&] {
    std::lock_guard lock(mutex);
    return heard.size() >= 3 * 44100u;
  }, 60);
  ramp->removeTapOnBus(0);
  std::lock_guard lock(mutex);
  ASSERT_EQ(heard.size(), 3 * 44100u);
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<float>(i)) << i;
  EXPECT_EQ(ramp->tapDrops(0).slices, 0u);
}
