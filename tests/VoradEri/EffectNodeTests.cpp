// The effect nodes: their parameter definitions, construction, binding,
// start and stop, and what they do to audio rendered through an engine.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Nodes/Effects/BandPassFilter.h"
#include "VoradEri/Nodes/Effects/Compressor.h"
#include "VoradEri/Nodes/Effects/Decimator.h"
#include "VoradEri/Nodes/Effects/Delay.h"
#include "VoradEri/Nodes/Effects/Distortion.h"
#include "VoradEri/Nodes/Effects/DynamicsProcessor.h"
#include "VoradEri/Nodes/Effects/Expander.h"
#include "VoradEri/Nodes/Effects/HighPassFilter.h"
#include "VoradEri/Nodes/Effects/HighShelfFilter.h"
#include "VoradEri/Nodes/Effects/LowPassFilter.h"
#include "VoradEri/Nodes/Effects/LowShelfFilter.h"
#include "VoradEri/Nodes/Effects/ParametricEQ.h"
#include "VoradEri/Nodes/Effects/PeakLimiter.h"
#include "VoradEri/Nodes/Effects/RingModulator.h"
#include "platform/audio/units/AUParameterTree.h"
#include "platform/audio/units/AudioUnit.h"
#include "tests/VoradEri/NodeTestSupport.h"
#include "tests/support/OfflineRender.h"

namespace VoradEri {
namespace {

using platform::audio::AVAudioNode;
using testing::ConstantSource;

// Plays a fixed signal on every channel, then silence.
class SignalNode : public Node {
 public:
  explicit SignalNode(std::vector<float> signal)
      : source_(testsupport::signalSource(std::move(signal))) {}
  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<AVAudioNode> avAudioNode() const override { return source_; }

 private:
  std::shared_ptr<AVAudioNode> source_;
};

struct Member {
  const char* name;
  std::function<std::shared_ptr<Node>(std::shared_ptr<Node>)> make;
  const std::vector<NodeParameterDef>& (*definitions)();
};

template <typename T>
Member member(const char* name) {
  return {name, [](std::shared_ptr<Node> in) { return std::make_shared<T>(std::move(in)); },
          &T::definitions};
}

const std::vector<Member>& members() {
  static const std::vector<Member> all{
      member<Distortion>("Distortion"),
      member<Delay>("Delay"),
      member<Decimator>("Decimator"),
      member<RingModulator>("RingModulator"),
      member<Compressor>("Compressor"),
      member<DynamicsProcessor>("DynamicsProcessor"),
      member<Expander>("Expander"),
      member<PeakLimiter>("PeakLimiter"),
      member<BandPassFilter>("BandPassFilter"),
      member<HighPassFilter>("HighPassFilter"),
      member<HighShelfFilter>("HighShelfFilter"),
      member<LowPassFilter>("LowPassFilter"),
      member<LowShelfFilter>("LowShelfFilter"),
      member<ParametricEQ>("ParametricEQ"),
  };
  return all;
}

TEST(EffectNodeTest, EveryParameterBindsToTheUnitParameterItDescribes) {
  for (const auto& m : members()) {
    auto input = std::make_shared<ConstantSource>(0.0f);
    auto node = m.make(input);
    const auto& defs = m.definitions();
    const auto parameters = node->parameters();
    ASSERT_EQ(parameters.size(), defs.size()) << m.name;
    EXPECT_EQ(node->connections(), std::vector<std::shared_ptr<Node>>{input}) << m.name;
    EXPECT_TRUE(node->isStarted()) << m.name;
    EXPECT_FALSE(node->avAudioNode()->auAudioUnit()->shouldBypassEffect()) << m.name;
    for (size_t i = 0; i < defs.size(); ++i) {
      const auto& def = defs[i];
      const auto bound = parameters[i]->parameter();
      ASSERT_TRUE(bound) << m.name << "." << def.identifier;
      EXPECT_EQ(parameters[i]->avAudioNode(), node->avAudioNode());
      EXPECT_EQ(parameters[i]->def(), def);
      EXPECT_EQ(bound->identifier(), def.identifier) << m.name;
      EXPECT_EQ(bound->address(), def.address) << m.name << "." << def.identifier;
      EXPECT_EQ(bound->minValue(), def.range.lowerBound) << m.name << "." << def.identifier;
      EXPECT_EQ(bound->maxValue(), def.range.upperBound) << m.name << "." << def.identifier;
      EXPECT_EQ(def.flags, 0xC2000000u);
      // Built with the defaults, each parameter holds its default.
      EXPECT_EQ(parameters[i]->value(), def.defaultValue) << m.name << "." << def.identifier;
    }
  }
}

TEST(EffectNodeTest, DefinitionsHoldTheirOddities) {
  const NodeParameterDef delay{"delay", "Delay", 0, 0.1f, {0.1f, 500}, 24, 0xC2000000};
  EXPECT_EQ(Distortion::delayDef(), delay);
  EXPECT_EQ(Distortion::delayDef(), Distortion::delayDef());
  EXPECT_EQ(Decimator::decimationDef(), Distortion::decimationDef());
  EXPECT_EQ(Decimator::decimationDef(),
            (NodeParameterDef{"decimation", "Decimation", 3, 50, {0, 100}, 3, 0xC2000000}));
  EXPECT_NE(&Decimator::definitions(), &Distortion::definitions());
  EXPECT_EQ(DynamicsProcessor::expansionThresholdDef().unit, 13u);
  EXPECT_EQ(Expander::expansionThresholdDef().unit, 7u);
  EXPECT_EQ(Expander::expansionThresholdDef().range,
            DynamicsProcessor::expansionThresholdDef().range);
  EXPECT_EQ(HighShelfFilter::cutOffFrequencyDef(),
            (NodeParameterDef{
                "cutOffFrequency", "Cut Off Frequency", 0, 10000, {10000, 22050}, 8, 0xC2000000}));
  EXPECT_EQ(ParametricEQ::qDef(), (NodeParameterDef{"q", "Q", 1, 1, {0.1f, 20}, 8, 0xC2000000}));
  EXPECT_EQ(Delay::timeDef().name, "Delay time (Seconds)");
  // Table order is not address order.
  EXPECT_EQ(Distortion::definitions()[3].identifier, "ringModFreq1");
  EXPECT_EQ(Distortion::definitions()[3].address, 10u);
}

TEST(EffectNodeTest, ConstructionSetsClampedValuesInOrder) {
  auto in = std::make_shared<ConstantSource>(0.0f);
  Delay delay(in, 0.5f, 20, 8000, 50);
  EXPECT_FLOAT_EQ(delay.time(), 0.5f);
  EXPECT_EQ(delay.feedback(), 20);
  EXPECT_EQ(delay.lowPassCutoff(), 8000);
  EXPECT_EQ(delay.dryWetMix(), 50);
  EXPECT_EQ(delay.avAudioNode(), delay.delayAU());

  Distortion distortion(in, 1000);
  EXPECT_EQ(distortion.delay(), 500);

  LowShelfFilter shelf(in, 1000);
  EXPECT_EQ(shelf.cutoffFrequency(), 200);

  PeakLimiter limiter(in, 0.005f, 0.01f, 6);
  EXPECT_FLOAT_EQ(limiter.attackTime(), 0.005f);
  EXPECT_FLOAT_EQ(limiter.decayTime(), 0.01f);
  EXPECT_EQ(limiter.preGain(), 6);

  Compressor compressor(in, -10, 6, 0.01f, 0.1f, 3);
  EXPECT_EQ(compressor.threshold(), -10);
  EXPECT_EQ(compressor.headRoom(), 6);
  EXPECT_FLOAT_EQ(compressor.attackTime(), 0.01f);
  EXPECT_FLOAT_EQ(compressor.releaseTime(), 0.1f);
  EXPECT_EQ(compressor.masterGain(), 3);

  distortion.updateSoftClipGain([](AUValue& gain) { gain += 3; });
  EXPECT_EQ(distortion.softClipGain(), -3);
  distortion.setSoftClipGain(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(distortion.softClipGain(), -3);
}

// Each narrow view of the distortion unit keeps its own section alone: the
// ring modulator's mix (13) full, the others' mixes (polynomial 9,
// decimator 5, echo 2) out.
TEST(EffectNodeTest, DecimatorAndRingModulatorKeepTheirOwnSectionAlone) {
  auto in = std::make_shared<ConstantSource>(0.0f);
  const auto valueAt = [](const AVAudioNode& unit, platform::audio::AUParameterAddress address) {
    return unit.auAudioUnit()->parameterTree()->parameterWithAddress(address)->value();
  };
  Decimator decimator(in);
  RingModulator ring(in);
  for (auto address : {9u, 13u, 2u}) EXPECT_EQ(valueAt(*decimator.effectAU(), address), 0);
  EXPECT_EQ(valueAt(*decimator.effectAU(), 5), 50);
  EXPECT_EQ(valueAt(*ring.effectAU(), 13), 100);
  for (auto address : {9u, 5u, 2u}) EXPECT_EQ(valueAt(*ring.effectAU(), address), 0);
}

TEST(EffectNodeTest, StartStopAndTheStartedFlag) {
  Distortion node(std::make_shared<ConstantSource>(0.0f));
  node.stop();
  node.stop();
  EXPECT_TRUE(node.effectAU()->bypass());
  EXPECT_FALSE(node.isStarted());
  node.start();
  EXPECT_FALSE(node.effectAU()->bypass());
  EXPECT_TRUE(node.isStarted());
  node.setIsStarted(false);
  EXPECT_FALSE(node.effectAU()->bypass());
}

TEST(EffectNodeTest, AReplacedParameterObjectIsUsedAsItComes) {
  auto in = std::make_shared<ConstantSource>(0.0f);
  Distortion a(in), b(in, 250);
  EXPECT_NE(a.delayParameter(), b.delayParameter());
  a.setDelayParameter(b.delayParameter());
  EXPECT_EQ(a.delay(), 250);
  a.setDelay(100);
  EXPECT_EQ(b.delay(), 100);
}

class EffectRenderTest : public testing::SharedFormatTest {
 protected:
  std::vector<float> render(const std::shared_ptr<Node>& node, size_t frames) {
    engine_.setOutput(node);
    engine_.startTest(double(frames) / 44100);
    auto buffer = engine_.render(double(frames) / 44100);
    EXPECT_TRUE(buffer);
    if (!buffer) return {};
    return {buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength()};
  }
  AudioEngine engine_;
};

TEST_F(EffectRenderTest, LowPassLowersAHighToneAndStopPassesItThrough) {
  const auto tone = testsupport::sineWave(10000, 8192);
  auto filter = std::make_shared<LowPassFilter>(std::make_shared<SignalNode>(tone), 500);
  const auto out = render(filter, 8192);
  EXPECT_LT(testsupport::rmsOf(out, 4096), 0.02 * testsupport::rmsOf(tone));

  auto bypassed = std::make_shared<LowPassFilter>(std::make_shared<SignalNode>(tone), 500);
  bypassed->stop();
  EXPECT_EQ(render(bypassed, 8192), tone);
}

TEST_F(EffectRenderTest, DelayShiftsAnImpulseByItsTime) {
  std::vector<float> impulse(4096, 0.0f);
  impulse[0] = 0.5f;
  auto delay = std::make_shared<Delay>(std::make_shared<SignalNode>(impulse), 0.02f, 0, 22050, 100);
  const auto out = render(delay, 4096);
  ASSERT_EQ(out.size(), 4096u);
  const auto loudest = std::max_element(
      out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_EQ(loudest - out.begin(), 882);
}

// A 1 kHz tone through the ring modulator gains the sidebands f ± each
// modulator frequency; the mix of the two follows the balance.
TEST_F(EffectRenderTest, RingModulatorMakesSidebandsOfATone) {
  // The level of `hertz` in the second half of `x` (Goertzel), as a peak
  // amplitude.
  const auto level = [](const std::vector<float>& x, double hertz) {
    const size_t from = x.size() / 2;
    const double w = 2 * std::numbers::pi * hertz / 44100;
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < x.size(); ++i) {
      const double s0 = x[i] + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(x.size() - from);
  };
  const auto tone = testsupport::sineWave(1000, 16384, 0.5);
  auto ring = std::make_shared<RingModulator>(std::make_shared<SignalNode>(tone), 300, 700, 50,
                                              100);
  const auto out = render(ring, 16384);
  for (const double sideband : {700.0, 1300.0, 300.0, 1700.0}) {
    SCOPED_TRACE(sideband);
    EXPECT_GT(level(out, sideband), 0.03);
  }
  EXPECT_LT(level(out, 1000), 0.01);  // fully mixed, the carrier is gone

  auto leaning = std::make_shared<RingModulator>(std::make_shared<SignalNode>(tone), 300, 700,
                                                 100, 100);
  const auto one = render(leaning, 16384);
  EXPECT_GT(level(one, 700), 0.05);
  EXPECT_LT(level(one, 300), 0.005);
}

TEST_F(EffectRenderTest, DynamicsMetersFollowTheAudio) {
  auto compressor = std::make_shared<Compressor>(
      std::make_shared<SignalNode>(testsupport::sineWave(1000, 8192, 1.0)));
  EXPECT_EQ(compressor->compressionAmount(), 0);
  render(compressor, 8192);
  EXPECT_LT(compressor->compressionAmount(), -5);
  EXPECT_GT(compressor->inputAmplitude(), -6);
  EXPECT_LT(compressor->outputAmplitude(), compressor->inputAmplitude());
}

}  // namespace
}  // namespace VoradEri
