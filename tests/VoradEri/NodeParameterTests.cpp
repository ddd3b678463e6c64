/*
 * Checks how node parameters bind to an audio unit's parameter tree and how values, ramps and
 * automation events pass through them. The shared effect lists two wrappers and builds its tree on
 * construction, so its parameters are already bound when a test body starts. Writes are then
 * followed outwards to the calls and ramps the unit recorded, and events are followed back through
 * the main queue to an observer. The last two tests cover units without a tree and parameters that
 * were never bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "NodeTestSupport.h"
#include "VoradEri/Internals/Utilities/AUParameterTreeHelpers.h"
#include "VoradEri/Internals/Utilities/LibraryConstants.h"
#include "VoradEri/Nodes/Parameter.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Threads.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace VoradEri::testing;
using platform::audio::AUEventSampleTimeImmediate;
using platform::audio::AUParameterAutomationEvent;
using platform::audio::AUParameterAutomationEventType;
using platform::log::LogCapture;

namespace {

// Address 3, default 50 and range 0 to 100 are the numbers the tests below expect back: 150 is
// clamped to 100, and an unbound copy answers 50.
const NodeParameterDef mixDef{"mix", "Mix", 3, 50, {0, 100}, 3, parameterDefaultFlags};
// The flags are spelled out as readable and writable only, which is why a ramp on this parameter
// is refused.
const NodeParameterDef gateDef{"gate",
                               "Gate",
                               4,
                               0,
                               {0, 1},
                               0,
                               platform::audio::kAudioUnitParameterFlag_IsReadable |
                                   platform::audio::kAudioUnitParameterFlag_IsWritable};

// An effect with two parameters, listed in declaration order.
class TwoParameterEffect : public TestEffect {
 public:
  // Members are constructed before this body runs, so both wrappers exist when the tree is built
  // from them. The call has to be made here and not in a base constructor, where the override of
  // parameterWrappers() would not yet be in effect.
  TwoParameterEffect() { setUpParameterTree(); }
  // The order of this list is the order of the parameters in the tree.
  std::vector<ParameterBase*> parameterWrappers() override { return {&mix, &gate}; }
  Parameter<float> mix{mixDef};
  Parameter<bool> gate{gateDef};
};

// The fixture is built anew for each test, so recorded calls and ramps start from none and the
// tests can compare exact counts. The base saves the shared format before the effect is made and
// restores it after the effect is gone.
class NodeParameterTest : public SharedFormatTest {
 protected:
  TwoParameterEffect effect;
};

}  // namespace

TEST_F(NodeParameterTest, TreeHoldsTheWrappersInOrderEachBoundToTheNode) {
  auto tree = effect.unit->auAudioUnit()->parameterTree();
  ASSERT_TRUE(tree);
  auto all = tree->allParameters();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->identifier(), "mix");
  EXPECT_EQ(all[1]->identifier(), "gate");
  // Shared pointers compare by address, so this demands the very same parameter objects, not equal
  // copies.
  EXPECT_EQ(effect.parameters(),
            (std::vector<std::shared_ptr<NodeParameter>>{effect.mix.param, effect.gate.param}));
  EXPECT_EQ(effect.mix.param->parameter(), all[0]);
  EXPECT_EQ(effect.mix.param->avAudioNode(), effect.unit);
  EXPECT_EQ(parameter(*tree, "gate"), all[1]);
  EXPECT_EQ(parameter(*tree, "none"), nullptr);

  // A second binding pass finds the same parameters by address.
  bindParameters(effect.unit, effect);
  EXPECT_EQ(effect.gate.param->parameter(), all[1]);
}

// Each accepted write makes one call on the unit, carrying the clamped value: three writes, three
// calls, the last with 42.5 for address 3.
TEST_F(NodeParameterTest, ValuesAreClampedAndReachTheUnitFirst) {
  struct Case {
    float written, stored;
  };
  for (auto [written, stored] : {Case{150, 100}, Case{-5, 0}, Case{42.5f, 42.5f}}) {
    effect.mix.setWrappedValue(written);
    EXPECT_EQ(effect.mix.wrappedValue(), stored) << written;
  }
  auto calls = effect.unit->audioUnit()->setParameterCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], (platform::audio::AudioUnitSetParameterCall{
                          3, platform::audio::kAudioUnitScope_Global, 0, 42.5f, 0, 0.0f}));

  LogCapture capture;
  // Not a number cannot be clamped into a range, so the write is dropped: the stored value stays
  // 42.5 and the unit gets no fourth call.
  effect.mix.param->setValue(NAN);
  EXPECT_EQ(effect.mix.wrappedValue(), 42.5f);
  EXPECT_EQ(effect.unit->audioUnit()->setParameterCalls().size(), 3u);
}

// The comparison is strict: 0.5 itself reads as false and 0.51 as true. Writing a boolean stores
// exactly 0 or 1.
TEST_F(NodeParameterTest, BooleanViewIsAboveOneHalf) {
  auto& gate = *effect.gate.param;
  gate.setValue(0.5f);
  EXPECT_FALSE(gate.boolValue());
  gate.setValue(0.51f);
  EXPECT_TRUE(gate.boolValue());
  effect.gate.setWrappedValue(false);
  EXPECT_EQ(gate.value(), 0.0f);
  gate.setBoolValue(true);
  EXPECT_EQ(gate.value(), 1.0f);
  EXPECT_TRUE(effect.gate.wrappedValue());
  EXPECT_EQ(gate.range(), (AUValueRange{0, 1}));
}

// The expected frames assume a shared rate of 44100: a ramp of 0.5 seconds lasts 0.5 × 44100 =
// 22050 frames.
TEST_F(NodeParameterTest, RampsAreScheduledInFramesOfTheSharedRate) {
  auto& mix = *effect.mix.param;
  LogCapture capture;
  // The delay comes to 4096.5 frames. The half frame is dropped, leaving 4096, which is still
  // within the limit and so gives no warning.
  mix.ramp(80, 0.5f, 4096.5f / 44100.0f);
  EXPECT_FALSE(capture.contains("Warning"));
  // 4097.5 frames is past the limit even after the fraction is dropped, so the delay is cut to
  // 4096 with a warning. The target 500 is clamped as well.
  mix.ramp(500, 0.5f, 4097.5f / 44100.0f);
  EXPECT_TRUE(capture.contains("Warning: delay longer than 4096, setting to to 4096"));
  mix.ramp(10, 0, 0);
  auto ramps = effect.unit->auAudioUnit()->scheduledRamps();
  ASSERT_EQ(ramps.size(), 3u);
  EXPECT_EQ(ramps[0].time, AUEventSampleTimeImmediate + 4096);
  EXPECT_EQ(ramps[0].rampFrames, 22050u);
  EXPECT_EQ(ramps[0].address, 3u);
  EXPECT_EQ(ramps[1].time, AUEventSampleTimeImmediate + 4096);
  EXPECT_EQ(ramps[1].value, 100.0f);  // clamped target
  EXPECT_EQ(ramps[2].time, AUEventSampleTimeImmediate);
  EXPECT_EQ(mix.value(), 0.0f);  // the unit moves it as it renders

  // A negative duration schedules nothing, so the count stays at three.
  mix.ramp(10, -1, 0);
  EXPECT_EQ(effect.unit->auAudioUnit()->scheduledRamps().size(), 3u);

  // Delays of whole slices land on their frame, not one before it.
  for (float frames : {1024.0f, 2048.0f, 4096.0f}) {
    // The quotient is rounded to a float, so multiplying it by the rate again may fall just short
    // of the whole number. Plain truncation would then turn 1024 into 1023.
    mix.ramp(10, 0, frames / 44100.0f);
    EXPECT_EQ(effect.unit->auAudioUnit()->scheduledRamps().back().time,
              AUEventSampleTimeImmediate + static_cast<int64_t>(frames))
        << frames;
  }
}

TEST_F(NodeParameterTest, AParameterThatCannotRampLogsItsDisplayName) {
  LogCapture capture;
  effect.gate.param->ramp(1, 0.1f);
  EXPECT_TRUE(capture.contains("Error: can't ramp parameter Gate"));
  EXPECT_TRUE(effect.unit->auAudioUnit()->scheduledRamps().empty());
}

TEST_F(NodeParameterTest, AutomationEventsReachTheCallbackOnTheMainThreadInOrder) {
  std::vector<AUParameterAutomationEvent> seen;
  bool allOnMain = true;
  auto& mix = *effect.mix.param;
  mix.addAutomationObserver([&](const AUParameterAutomationEvent& event) {
    allOnMain = allOnMain && platform::dispatch::isMainThread();
    seen.push_back(event);
  });
  ASSERT_TRUE(mix.parameterObserverToken());
  // The changes are made off the main thread to show that the events are handed over to it, not
  // delivered where they arise.
  std::thread platformThread([&] {
    mix.parameter()->setValue(10);
    mix.beginTouch();
    mix.endTouch(20);
  });
  // Joining first makes sure that all three events have been raised before the queue is drained.
  // The callback then runs during the drain.
  platformThread.join();
  platform::dispatch::drainMainQueue();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(seen[0].value, 10.0f);
  EXPECT_EQ(seen[1].eventType, AUParameterAutomationEventType::touch);
  // A touch carries the value current at that moment, the 10 written just before it. The release
  // carries its own new value.
  EXPECT_EQ(seen[1].value, 10.0f);
  EXPECT_EQ(seen[2].eventType, AUParameterAutomationEventType::release);
  EXPECT_EQ(seen[2].value, 20.0f);

  // A second observer replaces the first, which hears no more.
  std::vector<AUParameterAutomationEvent> second;
  mix.addAutomationObserver([&](const AUParameterAutomationEvent& event) {
    second.push_back(event);
  });
  EXPECT_EQ(mix.parameter()->observerCount(), 1u);
  mix.parameter()->setValue(30);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(seen.size(), 3u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].value, 30.0f);

  // The effect belongs to the fixture and outlives this body, while the callback refers to local
  // variables, so it is removed before they go.
  mix.removeAutomationObserver();
  EXPECT_EQ(mix.parameter()->observerCount(), 0u);
  // A token that is still set therefore does not show that an observer is attached; the observer
  // count does.
  EXPECT_TRUE(mix.parameterObserverToken());  // kept
}

TEST(NodeParameterBinding, UnitsWithoutATreeStopOnlyNodesThatHaveParameters) {
  // Turns a fatal error into an exception for as long as it lives, so that the test can expect one
  // instead of ending the process.
  platform::ThrowingFatalErrors fatal;
  TestEffect plain;
  EXPECT_NO_THROW(bindParameters(plain.unit, plain));

  // Unlike the fixture's effect, this one never calls setUpParameterTree(), so its unit has no
  // tree while the node does list a parameter.
  struct Bare : TestEffect {
    std::vector<ParameterBase*> parameterWrappers() override { return {&mix}; }
    Parameter<float> mix{mixDef};
  } bare;
  EXPECT_THROW(bindParameters(bare.unit, bare), platform::FatalErrorException);
}

// Without a platform parameter behind it, the value is the definition's default of 50 even after
// 10 is written, and ramps and touches are ignored.
TEST(NodeParameterBinding, UnboundParametersAnswerTheirDefinitionAndChangeNothing) {
  NodeParameter loose(mixDef);
  LogCapture capture;
  loose.setValue(10);
  loose.ramp(10, 1);
  loose.beginTouch();
  EXPECT_EQ(loose.value(), 50.0f);
  EXPECT_EQ(loose.range(), (AUValueRange{0, 100}));

  // An address the tree lacks leaves the parameter unbound.
  TestEffect effect;
  effect.unit->auAudioUnit()->setParameterTree(platform::audio::AUParameterTree::createTree({}));
  NodeParameter missing(mixDef);
  // Binding keeps the node even when the address is not found, so only a null parameter() tells
  // that the lookup failed.
  missing.bind(effect.unit);
  EXPECT_EQ(missing.parameter(), nullptr);
  EXPECT_EQ(missing.avAudioNode(), effect.unit);
}
