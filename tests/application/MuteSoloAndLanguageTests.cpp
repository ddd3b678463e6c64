// The mute/solo script through "System Events", bringing Logic Pro forward,
// and reading Logic Pro's language from the menu bar under the pointer.
#include <gmock/gmock.h>

#include <future>

#include "application/LogicLanguage.h"
#include "application/MuteSoloScript.h"
#include "platform/appkit/Workspace.h"
#include "platform/foundation/AppleScript.h"
#include "sim/OtherApplication.h"
#include "sim/SystemEvents.h"
#include "tests/application/AutomationFixture.h"

namespace {

using namespace automationtest;
using Brindlemoor::Language;
using platform::appkit::LaunchRequest;
using platform::appkit::Workspace;
using platform::log::Channel;
using sim::LogicProOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The whole logged line, trailing space included: ElementsAre compares it exactly, so text
// appended after the colon would fail the language test at the end of this file.
constexpr const char* unableAtPosition = "Unable to get UI Element attributes at position: ";

class MuteSolo : public AutomationFixture {
 protected:
  void SetUp() override {
    // The base fixture comes up before System Events is installed and, in TearDown, goes down
    // after it is uninstalled, so the simulation never outlives what it was installed on.
    AutomationFixture::SetUp();
    sim::SystemEvents::install();
  }
  void TearDown() override {
    sim::SystemEvents::uninstall();
    AutomationFixture::TearDown();
  }
  // Compared as a whole with the recorded launch requests, so the bundle identifier, the number
  // and the flag must all match.
  const LaunchRequest activation{"com.apple.logic10", 0x200000, true};
};

TEST_F(MuteSolo, TogglesTheFirstTrackInEachLanguage) {
  for (const auto& entry : Brindlemoor::languageTable()) {
    SCOPED_TRACE(entry.rawValue);
    LogicProOptions options;
    options.language = simLanguage(entry.language);
    // Compared again after the toggle: if the script has to scroll to reach the first track, it
    // must also put the view back.
    options.tracksScrollPosition = 0.4;
    launch(options);
    Brindlemoor::toggleMuteSoloOfFirstTrack();
    EXPECT_EQ(logic->firstTrack(), (sim::TrackState{true, true}));
    EXPECT_DOUBLE_EQ(logic->tracksScrollPosition(), 0.4);
  }
  EXPECT_THAT(alertTexts(), IsEmpty());
  // A toggle that succeeds asks for no activation. Only the failure tested further down does.
  EXPECT_THAT(Workspace::shared().launchRequests(), IsEmpty());
}

TEST_F(MuteSolo, FrenchScriptNamesMuetWithANoBreakSpace) {
  LogicProOptions options;
  options.language = sim::Language::french;
  launch(options);
  // Drops whatever was executed before this point, so the count of one below belongs to the toggle
  // alone.
  platform::foundation::appleScriptEngine::clearExecutedSources();
  Brindlemoor::toggleMuteSoloOfFirstTrack();
  auto sources = platform::foundation::appleScriptEngine::executedSources();
  ASSERT_EQ(sources.size(), 1u);
  // The closing quote and parenthesis are part of the match, so the no-break space has to be the
  // last character of the name. An ordinary space there, or none, fails.
  EXPECT_THAT(sources[0], ::testing::HasSubstr("is \"Muet\u00A0\")"));
  EXPECT_EQ(sources[0], Brindlemoor::muteSoloScriptSource(Language::french));
}

TEST_F(MuteSolo, AFailureIsShownBeforeLogicProComesForward) {
  // The alert runs on the main thread while the caller, a background
  // thread, waits for it.
  size_t activationsWhenShown = 99;
  platform::appkit::AlertRecorder answering([&](const platform::appkit::ShownAlert&) {
    // Counted while the alert is still unanswered. The initial 99 remains if no alert is ever
    // shown, so the zero expected below cannot pass by default.
    activationsWhenShown = Workspace::shared().launchRequests().size();
    return platform::appkit::alertFirstButtonReturn;
  });
  LogicProOptions options;
  options.failures = {{sim::Part::soloCheckbox, platform::ax::Call::copyAttributeValue,
                       ax::kAXErrorInvalidUIElement}};
  launch(options);
  // std::launch::async forces a separate thread. A deferred call would never report ready to
  // wait_for, and the main thread has to stay free to run the alert.
  auto done = std::async(std::launch::async, [] { Brindlemoor::toggleMuteSoloOfFirstTrack(); });
  // A wait of zero seconds only polls, so work queued for the main thread runs between checks.
  ASSERT_TRUE(platform::dispatch::runMainUntil(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60));
  ASSERT_EQ(answering.count(), 1u);
  EXPECT_EQ(answering.alerts()[0].informativeText,
            "Brindlemoor could not toggle Mute/Solo of the first track.");
  // No request while the alert was up and exactly one afterwards: together these two checks prove
  // the order, alert first and activation second.
  EXPECT_EQ(activationsWhenShown, 0u);
  EXPECT_THAT(Workspace::shared().launchRequests(), ElementsAre(activation));
  EXPECT_EQ(logic->firstTrack(), sim::TrackState{});
}

TEST_F(MuteSolo, ARunErrorIsOnlyPrinted) {
  LogicProOptions options;
  options.tracksWindows = 0;  // no main window to tell
  options.mixerWindow = false;
  launch(options);
  Brindlemoor::toggleMuteSoloOfFirstTrack();
  // Unlike the unreadable checkbox above, an error from running the script shows no alert and
  // requests no activation. It leaves one printed line.
  auto printed = log.messages(Channel::standardOutput);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_THAT(printed[0], ::testing::HasSubstr("NSAppleScriptErrorNumber = -1719"));
  EXPECT_THAT(alertTexts(), IsEmpty());
  EXPECT_THAT(Workspace::shared().launchRequests(), IsEmpty());
}

TEST_F(MuteSolo, ActivatingLogicProHidesTheOthersOrLogsWhyNot) {
  // This test has launched nothing yet, so the activation must fail and log it.
  Brindlemoor::activateLogic();
  EXPECT_THAT(log.messages(Channel::nslog), ElementsAre("Failed to activate Logic Pro X"));

  launch();
  auto other = sim::OtherApplication::launch();
  // Removes the failure line expected above, so the empty log below speaks for the second
  // activation only.
  log.clear();
  Brindlemoor::activateLogic();
  EXPECT_THAT(log.messages(Channel::nslog), IsEmpty());
  EXPECT_EQ(Workspace::shared().frontmostApplication()->processIdentifier(), logic->pid());
  // Only the last request is compared, since the failed first activation may have recorded one
  // too.
  EXPECT_EQ(Workspace::shared().launchRequests().back(), activation);
}

class LanguageDetection : public AutomationFixture {};

TEST_F(LanguageDetection, LogicProsMenuBarNamesItsLanguage) {
  for (const auto& entry : Brindlemoor::languageTable()) {
    LogicProOptions options;
    options.language = simLanguage(entry.language);
    launch(options);
    EXPECT_EQ(Brindlemoor::detectLogicLanguage(), entry.language) << entry.rawValue;
  }
  EXPECT_THAT(log.messages(Channel::nslog), IsEmpty());
}

TEST_F(LanguageDetection, WhateverIsUnderThePointerDecides) {
  launch();
  struct Case {
    std::vector<std::string> menuTitles;
    Language expected;
  };
  // The expected language follows the third title, matched exactly and only when there are at
  // least four items. "Fichier" therefore gives French in the first case, but English as the last
  // of three or with a no-break space after it.
  const Case cases[] = {
      {{"Apple", "Finder", "Fichier", "Edit"}, Language::french},
      {{"Apple", "Finder", "Edit", "File"}, Language::english},
      {{"Apple", "Finder", "Fichier"}, Language::english},  // three items are too few
      {{"Apple", "Finder", "Fichier\u00A0", "Edit"}, Language::english},
  };
  for (const Case& c : cases) {
    sim::OtherApplicationOptions options;
    options.menuTitles = c.menuTitles;
    // Launched after Logic Pro so that its menu bar is the one found under the pointer. Each round
    // starts a new one with its own titles.
    auto other = sim::OtherApplication::launch(options);
    EXPECT_EQ(Brindlemoor::detectLogicLanguage(), c.expected) << c.menuTitles[2];
  }
  EXPECT_THAT(log.messages(Channel::nslog), IsEmpty());
}

TEST_F(LanguageDetection, NothingUnderThePointerOrNoScreenIsEnglish) {
  LogicProOptions options;
  options.language = sim::Language::german;
  launch(options);
  // Something under the pointer without a top-level element: nothing to
  // read the menu bar from, and nothing worth a log line.
  auto rule = platform::ax::store().injectFailure(platform::ax::Call::copyAttributeValue,
                                                  ax::kAXErrorNoValue, {}, "AXTopLevelUIElement");
  EXPECT_EQ(Brindlemoor::detectLogicLanguage(), Language::english);
  EXPECT_THAT(log.messages(Channel::nslog), IsEmpty());
  // With the failure gone the same Logic Pro reads as German, which shows that the English above
  // was the fallback and not a misreading.
  platform::ax::store().removeFailure(rule);
  EXPECT_EQ(Brindlemoor::detectLogicLanguage(), Language::german);

  platform::appkit::setMouseLocation({5000, 5000});
  EXPECT_EQ(Brindlemoor::detectLogicLanguage(), Language::english);
  // The second way to find nothing: the pointer is back at a low coordinate, but there is no
  // screen for it to be on.
  platform::appkit::setScreens({});
  platform::appkit::setMouseLocation({100, 100});
  EXPECT_EQ(Brindlemoor::detectLogicLanguage(), Language::english);
  // One line for the far-off pointer and one for the missing screen. The missing top-level element
  // earlier added none.
  EXPECT_THAT(log.messages(Channel::nslog), ElementsAre(unableAtPosition, unableAtPosition));
}

}  // namespace
