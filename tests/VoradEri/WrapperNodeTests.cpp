// Reverb, TimePitch and VariSpeed: settings kept in the node, clamped when
// set, written to their units.

#include <gtest/gtest.h>

#include <limits>

#include "VoradEri/Nodes/Effects/Reverb.h"
#include "VoradEri/Nodes/Effects/TimePitch.h"
#include "VoradEri/Nodes/Effects/VariSpeed.h"
#include "tests/VoradEri/NodeTestSupport.h"

namespace VoradEri {
namespace {

using platform::audio::AVAudioUnitReverbPreset;
using testing::ConstantSource;

// The node holds the mix from 0 to 1 while the unit takes a percentage, so 0.3 becomes 30.
TEST(ReverbNodeTest, MixIsStoredClampedAndWrittenAsPercent) {
  auto in = std::make_shared<ConstantSource>(0.0f);
  Reverb reverb(in, 0.3f);
  EXPECT_FLOAT_EQ(reverb.dryWetMix(), 0.3f);
  EXPECT_FLOAT_EQ(reverb.reverbAU()->wetDryMix(), 30);
  EXPECT_EQ(reverb.avAudioNode(), reverb.reverbAU());
  EXPECT_EQ(reverb.connections(), std::vector<std::shared_ptr<Node>>{in});

  // 0.25 has to come last, because the NaN check after the loop expects it to be the mix still
  // stored.
  const std::pair<float, float> cases[] = {{1.7f, 1}, {-0.2f, 0}, {0, 0}, {0.25f, 0.25f}};
  for (auto [given, stored] : cases) {
    reverb.setDryWetMix(given);
    EXPECT_EQ(reverb.dryWetMix(), stored) << given;
    EXPECT_EQ(reverb.reverbAU()->wetDryMix(), stored * 100) << given;
  }
  // NaN is ignored rather than clamped, so the earlier mix stays.
  reverb.setDryWetMix(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(reverb.dryWetMix(), 0.25f);

  // The constructor passes its mix on without clamping, so 2 becomes 200 percent. A later update
  // does clamp: 2 + 1 = 3 is stored as 1.
  Reverb unclamped(in, 2);
  EXPECT_EQ(unclamped.dryWetMix(), 2);
  EXPECT_EQ(unclamped.reverbAU()->wetDryMix(), 200);
  unclamped.updateDryWetMix([](float& mix) { mix += 1; });
  EXPECT_EQ(unclamped.dryWetMix(), 1);
}

TEST(ReverbNodeTest, StopTurnsTheUnitDryAndStartRestoresTheMix) {
  Reverb reverb(std::make_shared<ConstantSource>(0.0f), 0.4f);
  // Stopping writes 0 to the unit and leaves the node's own mix alone, which is the value start
  // writes back. The unit is not bypassed and the node still reports itself started.
  reverb.stop();
  EXPECT_EQ(reverb.reverbAU()->wetDryMix(), 0);
  EXPECT_FLOAT_EQ(reverb.dryWetMix(), 0.4f);
  EXPECT_TRUE(reverb.isStarted());
  EXPECT_FALSE(reverb.reverbAU()->bypass());
  reverb.start();
  EXPECT_FLOAT_EQ(reverb.reverbAU()->wetDryMix(), 40);
  // Here bypass and play have the same effect on the unit's mix as stop and start.
  reverb.bypass();
  EXPECT_EQ(reverb.reverbAU()->wetDryMix(), 0);
  reverb.play();
  EXPECT_FLOAT_EQ(reverb.reverbAU()->wetDryMix(), 40);

  // Loading a preset must not disturb the stored mix.
  reverb.loadFactoryPreset(AVAudioUnitReverbPreset::plate);
  EXPECT_EQ(reverb.reverbAU()->factoryPreset(), AVAudioUnitReverbPreset::plate);
  EXPECT_FLOAT_EQ(reverb.dryWetMix(), 0.4f);
}

TEST(TimePitchNodeTest, SettingsClampAndReachTheUnitButTheInitialiserStoresOnly) {
  TimePitch node(std::make_shared<ConstantSource>(0.0f), 2, 100, 10);
  EXPECT_EQ(node.rate(), 2);
  EXPECT_EQ(node.timePitchAU()->rate(), 1);  // the unit keeps its own until a set
  EXPECT_EQ(node.timePitchAU()->pitch(), 0);

  // Each value lies outside its range: 0.01 is raised to 1/32, 3000 is lowered to 2400 and 1 is
  // raised to 3. Node and unit must agree on the clamped value.
  node.setRate(0.01f);
  node.setPitch(3000);
  node.setOverlap(1);
  EXPECT_EQ(node.rate(), 0.03125f);
  EXPECT_EQ(node.pitch(), 2400);
  EXPECT_EQ(node.overlap(), 3);
  EXPECT_EQ(node.timePitchAU()->rate(), 0.03125f);
  EXPECT_EQ(node.timePitchAU()->pitch(), 2400);
  EXPECT_EQ(node.timePitchAU()->overlap(), 3);
  node.setPitch(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(node.pitch(), 2400);

  EXPECT_TRUE(node.isStarted());
  // Unlike the reverb, this node stops by bypassing its unit, and isStarted changes with it.
  node.stop();
  EXPECT_FALSE(node.isStarted());
  EXPECT_TRUE(node.timePitchAU()->bypass());
  node.start();
  EXPECT_TRUE(node.isStarted());
}

TEST(VariSpeedNodeTest, StopRemembersTheRateAndStartReturnsToIt) {
  VariSpeed node(std::make_shared<ConstantSource>(0.0f));
  // At the default rate of 1 the node does not count as started.
  EXPECT_FALSE(node.isStarted());
  node.setRate(2);
  EXPECT_EQ(node.variSpeedAU()->rate(), 2);
  // Stopping saves the current rate, 2, as the last known one and then sets both node and unit to
  // 1.
  node.stop();
  EXPECT_EQ(node.rate(), 1);
  EXPECT_FALSE(node.isStarted());
  EXPECT_EQ(node.lastKnownRate(), 2);
  EXPECT_EQ(node.variSpeedAU()->rate(), 1);
  node.start();
  EXPECT_EQ(node.rate(), 2);
  EXPECT_TRUE(node.isStarted());
  EXPECT_EQ(node.variSpeedAU()->rate(), 2);

  // A second stop remembers 1, so start stays at 1.
  node.stop();
  node.stop();
  node.start();
  EXPECT_EQ(node.rate(), 1);
}

TEST(VariSpeedNodeTest, TheInitialiserDoesNotClampButStartDoes) {
  VariSpeed fast(std::make_shared<ConstantSource>(0.0f), 10);
  EXPECT_EQ(fast.rate(), 10);
  EXPECT_EQ(fast.variSpeedAU()->rate(), 1);
  // Starting sends the stored rate through the clamp, so 10 becomes 4 in the node and in the unit.
  // The lower limit is 0.25.
  fast.start();
  EXPECT_EQ(fast.rate(), 4);
  EXPECT_EQ(fast.variSpeedAU()->rate(), 4);
  fast.setRate(0.1f);
  EXPECT_EQ(fast.rate(), 0.25f);

  // A NaN rate is accepted by the constructor but replaced by 1 on start.
  VariSpeed broken(std::make_shared<ConstantSource>(0.0f), std::numeric_limits<float>::quiet_NaN());
  broken.start();
  EXPECT_EQ(broken.rate(), 1);
}

}  // namespace
}  // namespace VoradEri
