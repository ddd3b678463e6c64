// The noise generator and the oscillator, rendered offline through an engine.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Nodes/Generators/PlaygroundNoiseGenerator.h"
#include "VoradEri/Nodes/Generators/PlaygroundOscillator.h"
#include "tests/VoradEri/NodeTestSupport.h"
#include "tests/support/OfflineRender.h"

namespace VoradEri {
namespace {

using Channels = std::vector<std::vector<float>>;

// Holds one engine for the whole test, so successive renders of the same node continue each other
// and show the effect of a change made in between.
class GeneratorTest : public testing::SharedFormatTest {
 protected:
  // Both channels of `frames` frames rendered with `node` as the output.
  Channels render(const std::shared_ptr<Node>& node, uint32_t frames) {
    // The engine is set up again only for a new node. Doing so on each call would restart the
    // rendering between two calls for the same node.
    if (engine_.output() != node) {
      engine_.setOutput(node);
      engine_.startTest(1);
    }
    // The engine takes a duration, so the frame count is divided by the sample rate to give
    // seconds.
    auto buffer = engine_.render(frames / Settings::sampleRate());
    EXPECT_TRUE(buffer);
    if (!buffer) return {};
    Channels out;
    for (uint32_t c = 0; c < 2; ++c) {
      out.emplace_back(buffer->floatChannelData()[c],
                       buffer->floatChannelData()[c] + buffer->frameLength());
    }
    return out;
  }
  // Exact zero is required. No channels at all also count as silent, but render has then already
  // recorded a failure.
  static bool silent(const Channels& channels) {
    for (const auto& channel : channels)
      for (float x : channel)
        if (x != 0) return false;
    return true;
  }
  AudioEngine engine_;
};

TEST_F(GeneratorTest, NoiseIsSilentUntilStartedAndStaysWithinItsAmplitude) {
  auto noise = std::make_shared<PlaygroundNoiseGenerator>(0.25f);
  EXPECT_FALSE(noise->isStarted());
  EXPECT_TRUE(noise->connections().empty());
  EXPECT_EQ(noise->avAudioNode(), noise->sourceNode());
  EXPECT_TRUE(silent(render(noise, 2048)));

  noise->start();
  const auto out = render(noise, 4096);
  EXPECT_FALSE(silent(out));
  EXPECT_EQ(out[0], out[1]);  // one draw serves every channel
  float lo = 0, hi = 0;
  for (float x : out[0]) lo = std::min(lo, x), hi = std::max(hi, x);
  EXPECT_GE(lo, -0.25f);
  EXPECT_LE(hi, 0.25f);
  EXPECT_LT(lo, -0.2f);  // 4096 draws reach near both ends
  EXPECT_GT(hi, 0.2f);

  noise->setAmplitude(0);
  EXPECT_TRUE(silent(render(noise, 1024)));
  // The amplitude goes back up before the stop, so the silence that follows can only come from
  // stopping.
  noise->setAmplitude(1);
  noise->stop();
  EXPECT_TRUE(silent(render(noise, 1024)));
}

// Four table entries make one cycle, so a factor of 0.25 moves 0.25 x 4 = 1 entry per frame and
// the expected samples are the entries themselves.
std::shared_ptr<PlaygroundOscillator> quarterRateOscillator(float frequencyFactor) {
  auto table = std::make_shared<Table>(std::vector<float>{0, 1, 0, -1}, 0.0f);
  return std::make_shared<PlaygroundOscillator>(
      table, static_cast<float>(Settings::sampleRate()) * frequencyFactor, 1.0f);
}

std::vector<float> head(const std::vector<float>& v, size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

TEST_F(GeneratorTest, OscillatorStepsThroughItsTableAtItsFrequency) {
  struct Case {
    float frequencyFactor;  // of the sample rate
    std::vector<float> expected;
  } cases[] = {
      {0.25f, {0, 1, 0, -1, 0, 1, 0, -1}},
      {-0.25f, {0, -1, 0, 1, 0, -1, 0, 1}},  // backwards, wrapping below 0
      {0.0f, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto oscillator = quarterRateOscillator(c.frequencyFactor);
    EXPECT_TRUE(silent(render(oscillator, 256)));  // silent until started
    // The phase is set before starting so that the first frame reads entry 0.
    oscillator->setCurrentPhase(0);
    oscillator->start();
    EXPECT_EQ(head(render(oscillator, 256)[0], c.expected.size()), c.expected) << c.frequencyFactor;
    if (c.frequencyFactor == 0) {
      EXPECT_EQ(oscillator->currentPhase(), 0);
    }
    oscillator->stop();
    EXPECT_TRUE(silent(render(oscillator, 256)));
  }
}

TEST_F(GeneratorTest, OscillatorFrequencyShowsInZeroCrossings) {
  auto oscillator = std::make_shared<PlaygroundOscillator>(std::make_shared<Table>(), 441.0f, 0.5f);
  oscillator->start();
  const auto out = render(oscillator, 44100);
  // At a sample rate of 44100 this is one second: 441 cycles with two crossings each make 882. The
  // tolerance covers the ends.
  EXPECT_NEAR(testsupport::zeroCrossingsOf(out[0]), 882, 4);
  EXPECT_EQ(out[0], out[1]);
  oscillator->setFrequency(882);
  EXPECT_NEAR(testsupport::zeroCrossingsOf(render(oscillator, 44100)[0]), 1764, 4);
}

TEST_F(GeneratorTest, OscillatorKeepsItsPhaseInTheCycleWhateverTheFrequency) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A factor of 1.3 moves 5.2 entries per frame, more than a whole cycle, so taking off a single
  // cycle would not bring the phase back. The last two factors give steps that have no remainder
  // at all.
  for (float factor : {1.3f, 1e6f, -7.9f, 1e30f, nan, inf}) {
    auto oscillator = quarterRateOscillator(factor);
    oscillator->start();
    const auto out = render(oscillator, 512);
    for (float x : out[0]) {
      // At amplitude 1 the output must be a table entry unchanged: a value in between would mean
      // interpolation, and any other a read outside the table.
      EXPECT_TRUE(x == 0 || x == 1 || x == -1) << factor;
    }
    EXPECT_GE(oscillator->currentPhase(), 0) << factor;
    EXPECT_LT(oscillator->currentPhase(), PlaygroundOscillator::twoPi) << factor;
  }
  // With no entries there is no valid index, so the oscillator must give silence without reading
  // the table.
  auto empty = std::make_shared<PlaygroundOscillator>(
      std::make_shared<Table>(std::vector<float>{}, 0.0f), 440.0f, 1.0f);
  empty->start();
  EXPECT_TRUE(silent(render(empty, 256)));
}

}  // namespace
}  // namespace VoradEri
