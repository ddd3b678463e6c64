#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "NodeTestSupport.h"
#include "VoradEri/Internals/Engine/AVAudioEngineExtensions.h"
#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Utilities/LibraryConstants.h"
#include "VoradEri/Nodes/Parameter.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace VoradEri::testing;
using platform::audio::AVAudioFormat;
using platform::log::LogCapture;

namespace {

class AudioEngineTest : public SharedFormatTest {
 protected:
  // How many connections lead from `node` into the main mixer.
  size_t feedsIntoMainMixer(const Node& node) {
    size_t count = 0;
    for (const auto& c : engine.avEngine->connections()) {
      if (c.source == node.avAudioNode() && c.target == engine.mainMixerNode()->avAudioNode()) {
        ++count;
      }
    }
    return count;
  }

  AudioEngine engine;
};

}  // namespace

TEST_F(AudioEngineTest, OutputGoesThroughANamedMainMixerToTheOutputNode) {
  auto source = std::make_shared<ConstantSource>(0.5f);
  engine.setOutput(source);
  ASSERT_TRUE(engine.mainMixerNode());
  EXPECT_EQ(engine.mainMixerNode()->name(), "VoradEri Engine Mixer");
  EXPECT_EQ(feedsIntoMainMixer(*source), 1u);
  auto outputFeed = engine.avEngine->inputConnectionPoint(engine.avEngine->outputNode(), 0);
  EXPECT_EQ(outputFeed->node, engine.mainMixerNode()->avAudioNode());
  EXPECT_FALSE(engine.avEngine->isRunning());
  EXPECT_EQ(engine.connectionTreeDescription(),
            "VoradEri | ↳Mixer(\"VoradEri Engine Mixer\")\nVoradEri |  ↳ConstantSource");

  engine.setOutput(source);
  engine.rebuildGraph();
  EXPECT_EQ(engine.mainMixerNode()->inputs().size(), 1u);
  EXPECT_EQ(feedsIntoMainMixer(*source), 1u);

  engine.setOutput(nullptr);
  EXPECT_TRUE(engine.mainMixerNode()->inputs().empty());
  EXPECT_EQ(source->source->engine(), nullptr);
  EXPECT_EQ(engine.avEngine->inputConnectionPoint(engine.avEngine->outputNode(), 0)->node,
            engine.mainMixerNode()->avAudioNode());
}

TEST_F(AudioEngineTest, ARunningEngineIsRestartedAfterRewiring) {
  engine.setOutput(std::make_shared<ConstantSource>(0.1f));
  engine.start();
  ASSERT_TRUE(engine.avEngine->isRunning());
  const int starts = engine.avEngine->startCount();
  engine.setOutput(std::make_shared<ConstantSource>(0.2f));
  EXPECT_TRUE(engine.avEngine->isRunning());
  EXPECT_EQ(engine.avEngine->startCount(), starts + 1);

  engine.avEngine->setStartFailure(-10875);
  engine.setOutput(std::make_shared<ConstantSource>(0.3f));  // the failure is dropped
  EXPECT_FALSE(engine.avEngine->isRunning());
  engine.avEngine->setStartFailure(-10875);
  EXPECT_THROW(engine.start(), platform::audio::AudioError);
  engine.stop();
}

TEST_F(AudioEngineTest, StartWithoutOutputIsLoggedAndLeavesTheEngineStopped) {
  LogCapture capture;
  engine.start();
  EXPECT_TRUE(capture.contains("🛑 Error: Attempt to start engine with no output."));
  EXPECT_FALSE(engine.avEngine->isRunning());
  EXPECT_EQ(engine.connectionTreeDescription(), "VoradEri | mainMixerNode is nil");
}

TEST_F(AudioEngineTest, ANewSampleRateBringsANewMainMixer) {
  engine.setOutput(std::make_shared<ConstantSource>(0.1f));
  auto first = engine.mainMixerNode();
  Settings::setAudioFormat(AVAudioFormat::standardFormat(48000, 2));
  LogCapture capture;
  engine.setOutput(std::make_shared<ConstantSource>(0.2f));
  EXPECT_TRUE(capture.contains("Sample Rate has changed, creating new mainMixerNode at 48000.0"));
  EXPECT_NE(engine.mainMixerNode(), first);
  EXPECT_EQ(engine.mainMixerNode()->name(), "VoradEri Engine Mixer");
  EXPECT_EQ(first->avAudioNode()->engine(), nullptr);
  EXPECT_EQ(engine.mainMixerNode()->avAudioNode()->outputFormat(0)->sampleRate(), 48000);
}

TEST_F(AudioEngineTest, HardwareInputIsConnectedOnceAndSetsTheSharedFormat) {
  auto saved = platform::foundation::Bundle::main();
  platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(
      "/Applications/Test.app", platform::foundation::InfoDictionary{}));
  {
    LogCapture capture;
    EXPECT_EQ(engine.input(), nullptr);
    EXPECT_TRUE(capture.contains("NSMicrophoneUsageDescription in your Info.plist"));
  }
  platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(
      "/Applications/Test.app",
      platform::foundation::InfoDictionary{{"NSMicrophoneUsageDescription", std::string("mic")}}));
  engine.avEngine->inputNode().setHardwareFormat(AVAudioFormat::standardFormat(96000, 1));
  auto input = engine.input();
  ASSERT_TRUE(input);
  EXPECT_EQ(engine.input(), input);
  EXPECT_EQ(engine.avEngine->outputConnectionPoints(engine.avEngine->inputNode(), 0).size(), 1u);
  EXPECT_EQ(Settings::sampleRate(), 96000);
  EXPECT_EQ(Settings::channelCount(), 2u);
  platform::foundation::Bundle::setMain(saved);
}

TEST_F(AudioEngineTest, TestRenderPullsRealSamplesInSlices) {
  auto mixer = std::make_shared<Mixer>(0.5f, "Half");
  mixer->addInput(std::make_shared<ConstantSource>(0.25f));
  mixer->addInput(std::make_shared<ConstantSource>(0.5f));
  engine.setOutput(mixer);
  auto empty = engine.startTest(1.0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frameCapacity(), 44100u);
  EXPECT_EQ(empty->frameLength(), 0u);

  auto none = engine.render(0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->frameLength(), 0u);
  EXPECT_EQ(engine.avEngine->manualRenderingSampleTime(), 0);

  auto rendered = engine.render(2500.0 / 44100.0);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->frameLength(), 2500u);
  EXPECT_EQ(engine.avEngine->manualRenderingSampleTime(), 2500);
  for (uint32_t frame : {0u, 1023u, 1024u, 2499u}) {
    EXPECT_FLOAT_EQ(rendered->floatChannelData()[0][frame], 0.375f) << frame;
    EXPECT_FLOAT_EQ(rendered->floatChannelData()[1][frame], 0.375f) << frame;
  }
  EXPECT_EQ(engine.render(-1), nullptr);
  EXPECT_EQ(engine.render(1e9), nullptr);
}

TEST_F(AudioEngineTest, RenderEndsEarlyOnARenderErrorWithWhatItHad) {
  engine.setOutput(std::make_shared<ConstantSource>(0.5f));
  engine.startTest(1.0);
  engine.avEngine->queueRenderStatuses(
      {platform::audio::AVAudioEngineManualRenderingStatus::success});  // renders nothing
  LogCapture capture;
  auto stalled = engine.render(0.1);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->frameLength(), 0u);  // a pass that does not advance ends the loop
  engine.avEngine->queueRenderStatuses(
      {platform::audio::AVAudioEngineManualRenderingStatus::error});
  auto failed = engine.render(0.1);
  EXPECT_TRUE(capture.contains("🛑 Could not render offline "));
  EXPECT_EQ(failed->frameLength(), 0u);
  EXPECT_TRUE(capture.contains("🛑 Render ended short: 0 of 4410 frames"));
}

TEST_F(AudioEngineTest, RenderRetriesABusyEngineAndSaysWhenItStillEndsShort) {
  using Status = platform::audio::AVAudioEngineManualRenderingStatus;
  engine.setOutput(std::make_shared<ConstantSource>(0.5f));
  engine.startTest(1.0);
  LogCapture capture;
  engine.avEngine->queueRenderStatuses({Status::cannotDoInCurrentContext,
                                        Status::cannotDoInCurrentContext});
  auto whole = engine.render(0.1);
  EXPECT_EQ(whole->frameLength(), 4410u);
  EXPECT_FLOAT_EQ(whole->floatChannelData()[0][4409], 0.5f);
  EXPECT_FALSE(capture.contains("ended short"));

  engine.avEngine->queueRenderStatuses(
      std::vector<Status>(renderRetryLimit + 1, Status::cannotDoInCurrentContext));
  auto cut = engine.render(2048.0 / 44100.0);
  EXPECT_EQ(cut->frameLength(), 0u);
  EXPECT_TRUE(capture.contains("🛑 Render ended short: 0 of 2048 frames"));
}

TEST_F(AudioEngineTest, ParametersVolumeAndBypassChangeSafelyWhileTheEngineRenders) {
  struct Gain : TestEffect {
    explicit Gain(std::shared_ptr<Node> input) : TestEffect({std::move(input)}) {
      setUpParameterTree();
    }
    std::vector<ParameterBase*> parameterWrappers() override { return {&gain}; }
    Parameter<float> gain{{"gain", "Gain", 0, 1, {0, 2}, 0, parameterDefaultFlags}};
  };
  auto effect = std::make_shared<Gain>(std::make_shared<ConstantSource>(0.5f));
  auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{effect}, "Bus");
  engine.setOutput(mixer);
  // Shared with the tap queue, which may still run a delivery after the test.
  auto tapped = std::make_shared<std::atomic<int>>(0);
  mixer->avAudioNode()->installTapOnBus(0, 512, nullptr, [tapped](auto, auto) { ++*tapped; });
  engine.start();
  for (int i = 0; i < 200; ++i) {
    effect->gain.setWrappedValue(static_cast<float>(i % 3));
    effect->gain.param->ramp(1.5f, 0.001f);
    mixer->setVolume(static_cast<float>(i % 2));
    mixer->setPan(i % 2 == 0 ? -0.5f : 0.5f);
    effect->setBypassed(i % 2 == 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  platform::dispatch::runMainUntil([&] { return *tapped > 0; }, 60);
  engine.stop();
  mixer->avAudioNode()->removeTapOnBus(0);
  EXPECT_GT(*tapped, 0);
}
