#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ax/Store.h"
#include "platform/dispatch/Clock.h"
#include "sim/runner/Desktop.h"
#include "sim/runner/HeldClock.h"
#include "sim/runner/LanguageArgument.h"
#include "sim/runner/Scenario.h"

namespace sim {
// The language's name, not its bytes, in the test's name as ctest lists it.
void PrintTo(Language language, std::ostream* out) {
  *out << languageName(language);
}
}  // namespace sim

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SimulationRunner : public ::testing::TestWithParam<sim::Language> {};

TEST_P(SimulationRunner, PlaysTheScenarioAndTellsWhatChangedInLogicPro) {
  simrunner::DesktopOptions options;
  options.language = GetParam();
  simrunner::Desktop desktop(options);
  char program[] = "brindlemoor-sim";
  char* argv[] = {program, nullptr};
  auto result = simrunner::runScenario(desktop, 1, argv);
  const auto& facts = result.facts;
  const auto& transcript = result.transcript;
  SCOPED_TRACE(transcript);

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
  // The held key raised the gain, short of Logic Pro's ceiling.
  EXPECT_EQ(facts.atStart.gainTenths, -200);
  EXPECT_GE(facts.afterHold.gainTenths, -140) << "one step at once, then at least one repeat";
  EXPECT_LT(facts.afterHold.gainTenths, 300);
  EXPECT_EQ(facts.afterHold.fadeIn, facts.atStart.fadeIn);
  EXPECT_TRUE(contains(facts.applicationLog, "printed: - - - - Key up : false"));
  EXPECT_TRUE(contains(facts.applicationLog, "printed: - - - - Key up : true"));
  // 64 stands for 0 dB; 0 for -30 dB, dropped 100 ms after the first and
  // taken 400 ms after it.
  EXPECT_EQ(facts.afterMIDI.gainTenths, 0);
  EXPECT_EQ(facts.afterDroppedMIDI.gainTenths, 0);
  EXPECT_EQ(facts.afterSecondMIDI.gainTenths, -300);
  EXPECT_NE(transcript.find("→ 0.0 dB"), std::string::npos);
  EXPECT_NE(transcript.find("dropped: less than 300 ms"), std::string::npos);
  EXPECT_NE(transcript.find("gain 0.0 dB → -30.0 dB"), std::string::npos);
  // With another application in front the key is not handled.
  EXPECT_TRUE(facts.keyReachedOtherApplication);
  EXPECT_EQ(facts.afterKeyInOtherApplication, facts.afterSecondMIDI);
  EXPECT_NE(transcript.find("the key went to Finder, untouched"), std::string::npos);
  // The status menu: the update check on demand answers with the up-to-date alert.
  EXPECT_EQ(facts.statusMenu, (std::vector<std::string>{"About Brindlemoor", "Check for Updates...",
                                                        "-", "Preferences...", "Online Help...",
                                                        "-", "Quit Brindlemoor"}));
  EXPECT_EQ(facts.updateAlert,
            "Brindlemoor is up to date. Current version is " BRINDLEMOOR_VERSION);
  // A key command recorded in Preferences is stored, paused, and works once
  // the user has clicked into Logic Pro again, whose language is read under
  // the pointer.
  EXPECT_TRUE(facts.preferencesShown);
  EXPECT_EQ(facts.recordedTitle, "⌃⌥X");
  EXPECT_TRUE(facts.recordedKeyCommandStored);
  EXPECT_TRUE(facts.recordedHotKeyPaused);
  EXPECT_EQ(facts.hotKeysRegisteredAfterRecording, 16);
  EXPECT_EQ(facts.afterRecordedKey.fadeType, sim::FadeType::x);
  EXPECT_EQ(facts.afterRecordedKey.gainTenths, facts.afterKeyInOtherApplication.gainTenths);
  EXPECT_EQ(transcript.find("alert shown during the run"), std::string::npos);
  EXPECT_TRUE(facts.quitThroughMenu);
  EXPECT_FALSE(contains(facts.applicationLog, "log: Unable to change gain"));
  EXPECT_FALSE(contains(facts.applicationLog, "log: MIDI: Unable to change gain"));
}

INSTANTIATE_TEST_SUITE_P(AllSeven, SimulationRunner, ::testing::ValuesIn(sim::allLanguages),
                         [](const auto& info) { return std::string(sim::languageName(info.param)); });

// A Logic Pro that answers slowly keeps the application's main thread busy
// with the first value for longer than 300 ms, so the second one, sent 100 ms
// later, waits behind it, as on a busy machine: the scenario still means 100
// ms to the application, and the second value is dropped.
TEST(SimulationRunnerWithASlowLogicPro, StillDropsTheValueSent100MsAfterTheFirst) {
  simrunner::Desktop desktop;
  platform::ax::store().setResponseDelay(desktop.logic().pid(), 0.03);
  char program[] = "brindlemoor-sim";
  char* argv[] = {program, nullptr};
  auto result = simrunner::runScenario(desktop, 1, argv);
  SCOPED_TRACE(result.transcript);
  EXPECT_EQ(result.facts.exitCode, 0);
  EXPECT_EQ(result.facts.afterMIDI.gainTenths, 0);
  EXPECT_EQ(result.facts.afterDroppedMIDI.gainTenths, 0) << "the value 100 ms after was taken";
  EXPECT_EQ(result.facts.afterSecondMIDI.gainTenths, -300);
}

TEST(RunCommandLanguage, TakesTheNameTheOwnNameOrTheCodeInAnyCase) {
  using sim::Language;
  const std::pair<const char*, std::optional<Language>> cases[] = {
      {"German", Language::german},
      {"german", Language::german},
      {"Deutsch", Language::german},
      {"DE", Language::german},
      {"en", Language::english},
      {"ENGLISH", Language::english},
      {"fran\u00e7ais", Language::french},
      {"FRAN\u00c7AIS", Language::french},
      {"Franc\u0327ais", Language::french},  // decomposed
      {"francais", Language::french},
      {"Espa\u00f1ol", Language::spanish},
      {"es", Language::spanish},
      {"\u65e5\u672c\u8a9e", Language::japanese},
      {"ja", Language::japanese},
      {"\u4e2d\u6587", Language::chinese},
      {"Zh", Language::chinese},
      {"\ud55c\uad6d\uc5b4", Language::korean},
      {"korean", Language::korean},
      {"", std::nullopt},
      {"Klingon", std::nullopt},
      {"ger", std::nullopt},
      {" german", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& [argument, language] : cases) {
    EXPECT_EQ(simrunner::languageFromArgument(argument), language) << argument;
  }
  const std::string usage = simrunner::runUsage();
  EXPECT_TRUE(usage.starts_with("usage: scripts/run [language]\n")) << usage;
  EXPECT_NE(usage.find("German (Deutsch, de)"), std::string::npos) << usage;
}

}  // namespace

TEST(HeldClock, StepsWhatTheProcessReadsAndPutsAVirtualClockBackAtOnce) {
  platform::dispatch::ScopedVirtualClock virtualClock;
  const uint64_t before = platform::dispatch::clock()->monotonicNanos();
  {
    simrunner::HeldClock held;
    held.step(std::chrono::milliseconds(300));
    EXPECT_EQ(platform::dispatch::clock()->monotonicNanos(), before + 300'000'000u);
  }  // a wait for the virtual clock to catch up would never end
  EXPECT_EQ(platform::dispatch::clock().get(), virtualClock.get().get());
}
