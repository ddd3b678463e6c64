// The noise generator and the oscillator, rendered offline through an engine.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Nodes/Generators/PlaygroundNoiseGenerator.h"
#include "tests/VoradEri/NodeTestSupport.h"

namespace VoradEri {
namespace {

using Channels = std::vector<std::vector<float>>;

class GeneratorTest : public testing::SharedFormatTest {
 protected:
  // Both channels of `frames` frames rendered with `node` as the output.
  Channels render(const std::shared_ptr<Node>& node, uint32_t frames) {
    if (engine_.output() != node) {
      engine_.setOutput(node);
      engine_.startTest(1);
    }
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
  noise->setAmplitude(1);
  noise->stop();
  EXPECT_TRUE(silent(render(noise, 1024)));
}

}  // namespace
}  // namespace VoradEri
