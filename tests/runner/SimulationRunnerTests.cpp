#include <gtest/gtest.h>

#include <algorithm>

#include "sim/runner/Desktop.h"
#include "sim/runner/Scenario.h"

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SimulationRunner, PlaysTheScenarioAndTellsWhatChangedInLogicPro) {
  simrunner::Desktop desktop;
  char program[] = "brindlemoor-sim";
  char* argv[] = {program, nullptr};
  auto result = simrunner::runScenario(desktop, 1, argv);
  const auto& facts = result.facts;
  const auto& transcript = result.transcript;

  EXPECT_EQ(facts.exitCode, 0);
  // Start-up.
  EXPECT_EQ(facts.actions, 28);
  EXPECT_EQ(facts.hotKeys, 15);
  EXPECT_EQ(facts.versionRequests, 1);
  EXPECT_TRUE(facts.launchAgentRemoved);
  EXPECT_TRUE(facts.loginItemAdded);
  EXPECT_TRUE(facts.midiInputOpened);
  EXPECT_TRUE(contains(facts.applicationLog, "log: Brindlemoor version is up to date"));
  EXPECT_TRUE(contains(facts.applicationLog, "log: Launchd file removed."));
  // Hot keys only while Logic Pro is in front.
  EXPECT_EQ(facts.hotKeysRegisteredWithLogicInFront, 15);
  EXPECT_EQ(facts.hotKeysRegisteredWithOtherInFront, 0);
  // The held key raised the gain up to Logic Pro's ceiling.
  EXPECT_EQ(facts.atStart.gainTenths, 0);
  EXPECT_EQ(facts.afterHold.gainTenths, 300);
  EXPECT_EQ(facts.afterHold.fadeIn, facts.atStart.fadeIn);
  EXPECT_NE(transcript.find("gain 0.0 dB → +30.0 dB"), std::string::npos) << transcript;
  EXPECT_TRUE(contains(facts.applicationLog, "printed: - - - - Key up : false"));
  EXPECT_TRUE(contains(facts.applicationLog, "printed: - - - - Key up : true"));
  // Full value sets +30 dB; the message 100 ms later is dropped.
  EXPECT_EQ(facts.afterMIDI.gainTenths, 300);
  EXPECT_EQ(facts.afterDroppedMIDI.gainTenths, 300);
  EXPECT_NE(transcript.find("dropped: less than 300 ms"), std::string::npos);
  // With another application in front the key is not handled.
  EXPECT_TRUE(facts.keyReachedOtherApplication);
  EXPECT_EQ(facts.afterKeyInOtherApplication, facts.afterDroppedMIDI);
  EXPECT_NE(transcript.find("the key went to Finder, untouched"), std::string::npos);
  EXPECT_FALSE(contains(facts.applicationLog, "log: Unable to change gain"));
  EXPECT_FALSE(contains(facts.applicationLog, "log: MIDI: Unable to change gain"));
}

}  // namespace
