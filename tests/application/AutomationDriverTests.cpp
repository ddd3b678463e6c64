// Finding, opening and holding: the automation's walk through the simulated
// Logic Pro, its retries, its alerts and its repeat loop.
#include <gmock/gmock.h>

#include <future>
#include <limits>

#include "application/Alerts.h"
#include "application/ShellServices.h"
#include "tests/application/AutomationFixture.h"

namespace {

using namespace automationtest;
using Brindlemoor::ActionTarget;
using Brindlemoor::AlertText::noInspector;
using Brindlemoor::AlertText::noTracksWindow;
using Brindlemoor::AlertText::regionTileClosed;
using platform::ax::Call;
using sim::LogicProOptions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using enum ActionTarget;

// Adds a search of the log and a launch with chosen parts closed to the shared automation fixture.
class AutomationDriver : public AutomationFixture {
 protected:
  // The line must match in full; a part of a longer message does not count.
  bool nslogged(std::string_view line) {
    auto lines = log.messages(platform::log::Channel::nslog);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // A fresh Logic Pro whose Inspector, Region tile and lower pane are shown
  // or not, with one failing press; nothing recorded yet.
  void launchShowing(bool inspector, bool tile, bool pane,
                     std::vector<sim::PartFailure> failures = {}) {
    LogicProOptions options;
    options.inspectorShown = inspector;
    options.regionTileOpen = tile;
    options.lowerPaneExpanded = pane;
    options.failures = std::move(failures);
    launch(options);
    // Cleared after the launch, so that what the tests count comes from the action alone.
    alerts.clear();
    log.clear();
    platform::ax::store().clearCalls();
  }
};

TEST_F(AutomationDriver, WithoutLogicProOrItsTracksWindowTheUserIsTold) {
  // Nothing has been launched yet, so this is the case of no running Logic Pro. The second half
  // has one running whose mixer window must not pass for a Tracks window.
  EXPECT_FALSE(perform(*makeAction(gainUp, 3)));
  EXPECT_THAT(alertTexts(), ElementsAre(noTracksWindow));

  alerts.clear();
  LogicProOptions options;
  options.tracksWindows = 0;
  options.mixerWindow = true;
  launch(options);
  EXPECT_FALSE(perform(*makeAction(fadeTypeX)));
  EXPECT_THAT(alertTexts(), ElementsAre(noTracksWindow));
}

TEST_F(AutomationDriver, AlertsWaitForTheMainQueue) {
  EXPECT_FALSE(perform(*makeAction(gainUp, 3)));
  // The failed action has queued its alert but not shown it; it appears in the next check, after
  // the main queue has had its turn.
  EXPECT_EQ(alerts.count(), 0u);
  EXPECT_THAT(alertTexts(), ElementsAre(noTracksWindow));
}

TEST_F(AutomationDriver, EveryClosedPartIsOpenedOnceInOneCall) {
  LogicProOptions options;
  options.inspectorShown = false;
  options.regionTileOpen = false;
  options.lowerPaneExpanded = false;
  options.region.fadeIn = 10;
  launch(options);
  platform::ax::store().clearCalls();
  // One call opens the Inspector, then the tile, then the pane, and still applies the step: 10 + 5
  // = 15.
  EXPECT_TRUE(perform(*makeAction(fadeInIncrease, 5)));
  EXPECT_EQ(logic->region().fadeIn, 15);
  EXPECT_TRUE(logic->inspectorShown());
  EXPECT_TRUE(logic->regionTileOpen());
  EXPECT_TRUE(logic->lowerPaneExpanded());
  // Menu item, Region tile triangle, lower pane triangle.
  EXPECT_EQ(calls(Call::performAction), 3u);
  EXPECT_TRUE(nslogged("Lower Region Inspector pane collapsed"));
  EXPECT_THAT(alertTexts(), IsEmpty());
}

TEST_F(AutomationDriver, WithoutLeaveNothingIsOpened) {
  struct Case {
    bool inspector, tile, pane;
    std::vector<std::string> alerts;
    const char* logged;
  };
  const Case cases[] = {
      {false, true, true, {std::string(noInspector)}, nullptr},
      {true, false, true, {std::string(regionTileClosed)}, nullptr},
      {true, true, false, {}, "Could not open lower Region Inspector pane"},
  };
  for (const Case& c : cases) {
    launchShowing(c.inspector, c.tile, c.pane);
    // Marks the key as released before the direct call, so that the action is not treated as held.
    Brindlemoor::setKeyUp(true);
    // The flags that describe what is shown are passed again as permissions to open. In each row
    // the one closed part is therefore the one that may not be opened.
    EXPECT_FALSE(automation.performAction(*makeAction(fadeOutIncrease, 5), "10.7.4", c.inspector,
                                          c.tile, c.pane));
    EXPECT_EQ(calls(Call::performAction), 0u);
    EXPECT_EQ(alertTexts(), c.alerts);
    // A closed lower pane is logged without an alert, while a closed Inspector or Region tile
    // alerts the user without a log text being checked here.
    if (c.logged) {
      EXPECT_TRUE(nslogged(c.logged));
    }
  }
}

TEST_F(AutomationDriver, AFailedOpeningIsLoggedAndShown) {
  struct Case {
    sim::Part part;
    bool inspector, tile, pane;
    std::vector<std::string> alerts;
    const char* logged;
    const char* printed;
  };
  const Case cases[] = {
      {sim::Part::viewMenuItem,
       false,
       true,
       true,
       {std::string(noInspector)},
       "Could not open Inspector",
       nullptr},
      {sim::Part::regionTileTriangle,
       true,
       false,
       true,
       {std::string(regionTileClosed)},
       "Could not open the Region tile",
       nullptr},
      {sim::Part::lowerPaneTriangle,
       true,
       true,
       false,
       {},
       "Lower Region Inspector pane collapsed",
       "AXError.CannotComplete"},
  };
  for (const Case& c : cases) {
    // The failure is placed on the control that would open the one closed part, so the action
    // cannot go further.
    launchShowing(c.inspector, c.tile, c.pane,
                  {{c.part, Call::performAction, ax::kAXErrorCannotComplete}});
    EXPECT_FALSE(perform(*makeAction(fadeOutIncrease, 5)));
    EXPECT_EQ(alertTexts(), c.alerts);
    EXPECT_TRUE(nslogged(c.logged));
    // The lower pane row also expects the name of the accessibility error on standard output.
    if (c.printed) {
      EXPECT_THAT(log.messages(platform::log::Channel::standardOutput),
                  ::testing::Contains(c.printed));
    }
  }
}

TEST_F(AutomationDriver, WhatStaysClosedIsPressedForOnce) {
  // The press answers success but changes nothing.
  struct Case {
    sim::Part opener;
    bool inspector, tile, pane;
    std::string alert;
  };
  const Case cases[] = {
      {sim::Part::viewMenuItem, false, true, true, std::string(noInspector)},
      {sim::Part::regionTileTriangle, true, false, true, std::string(regionTileClosed)},
      {sim::Part::lowerPaneTriangle, true, true, false, ""},
  };
  for (const Case& c : cases) {
    launchShowing(c.inspector, c.tile, c.pane,
                  {{c.opener, Call::performAction, ax::kAXErrorSuccess}});
    EXPECT_FALSE(perform(*makeAction(fadeInIncrease, 3)));
    // However often the automation looks again, it may press once. These controls toggle, so a
    // second press could close what a slow first press had opened.
    EXPECT_EQ(calls(Call::performAction), 1u);
    // An empty text in the table means that no alert is expected.
    EXPECT_EQ(alertTexts(),
              c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
  }

  // Without a View menu there is nothing to press.
  LogicProOptions options;
  options.inspectorShown = false;
  options.menuBarItems = 8;
  launch(options);
  alerts.clear();
  platform::ax::store().clearCalls();
  EXPECT_FALSE(perform(*makeAction(gainUp, 3)));
  EXPECT_EQ(calls(Call::performAction), 0u);
  EXPECT_THAT(alertTexts(), ElementsAre(noInspector));
}

TEST_F(AutomationDriver, AnExpandedLowerPaneIsNeverCollapsed) {
  LogicProOptions options;
  options.region.fadeOut = 40;
  // The pane is open but writing the value fails, so the action ends unapplied. Pressing the
  // triangle as a remedy would collapse the pane.
  options.failures = {{sim::Part::fadeOutValue, Call::setAttributeValue, ax::kAXErrorFailure}};
  launch(options);
  platform::ax::store().clearCalls();
  EXPECT_FALSE(perform(*makeAction(fadeOutIncrease, 5)));
  EXPECT_TRUE(logic->lowerPaneExpanded());
  EXPECT_EQ(calls(Call::performAction), 0u);
  // Must be the sole line, so the outcome is logged once even if the search was repeated.
  EXPECT_THAT(log.messages(platform::log::Channel::nslog),
              ElementsAre("Lower Region Inspector pane expanded, but nothing was changed"));

  // A triangle that cannot be read is not taken for a collapsed pane.
  options.failures = {
      {sim::Part::lowerPaneTriangle, Call::copyAttributeValue, ax::kAXErrorInvalidUIElement}};
  // The pane really is collapsed, but its state cannot be read. An unknown state must lead to no
  // press at all.
  options.lowerPaneExpanded = false;
  launch(options);
  platform::ax::store().clearCalls();
  log.clear();
  EXPECT_FALSE(perform(*makeAction(fadeOutIncrease, 5)));
  EXPECT_EQ(calls(Call::performAction), 0u);
  EXPECT_THAT(log.messages(platform::log::Channel::nslog),
              ElementsAre("Lower Region Inspector pane not found"));

  // A gain kind never looks in the lower pane.
  options.failures = {{sim::Part::gainValue, Call::setAttributeValue, ax::kAXErrorFailure}};
  options.lowerPaneExpanded = false;
  launch(options);
  log.clear();
  // The gain field is outside the lower pane, so a failed gain edit gives no reason to open or
  // report the pane.
  EXPECT_FALSE(perform(*makeAction(gainUp, 3)));
  EXPECT_FALSE(logic->lowerPaneExpanded());
  EXPECT_FALSE(nslogged("Lower Region Inspector pane collapsed"));
}

TEST_F(AutomationDriver, StepsThatAreNoNumberAreNeverWritten) {
  LogicProOptions options;
  options.region.gainTenths = 15;
  options.region.fadeIn = 10;
  launch(options);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The last action has a good first step and a NaN second one. Neither half may be written, so
  // the fade-in must stay at 10 instead of becoming 15.
  for (auto action : {makeAction(gainAbsolute, nan), makeAction(gainUp, inf),
                      makeAction(gainReset, -inf), makeAction(fadeInAndOutIncrease, 5, nan)}) {
    // Cleared for each action, so a write is blamed on the action that made it.
    platform::ax::store().clearCalls();
    EXPECT_FALSE(perform(*action)) << rawValue(action->target());
    EXPECT_EQ(calls(Call::setAttributeValue), 0u) << rawValue(action->target());
  }
  EXPECT_EQ(logic->region().gainTenths, 15);
  EXPECT_EQ(logic->region().fadeIn, 10);
}

TEST_F(AutomationDriver, AFloatingInspectorIsUsedWithoutTheWindowsOwn) {
  LogicProOptions options;
  options.floatingInspector = true;
  options.inspectorShown = false;
  options.region.gainTenths = 0;
  launch(options);
  platform::ax::store().clearCalls();
  // The floating Inspector is enough: the hidden one in the window is neither opened nor reported.
  // Gain is kept in tenths, so a step of -2 gives -20.
  EXPECT_TRUE(perform(*makeAction(gainDown, -2)));
  EXPECT_EQ(logic->region().gainTenths, -20);
  EXPECT_FALSE(logic->inspectorShown());
  EXPECT_EQ(calls(Call::performAction), 0u);
  EXPECT_THAT(alertTexts(), IsEmpty());
}

TEST_F(AutomationDriver, SeveralTracksWindowsStillApplyOnce) {
  LogicProOptions options;
  options.tracksWindows = 2;
  options.region.gainTenths = 0;
  launch(options);
  EXPECT_TRUE(perform(*makeAction(gainUp, 3)));
  // 30 tenths is one step of 3; applying it once per window would give 60.
  EXPECT_EQ(logic->region().gainTenths, 30);
  EXPECT_THAT(alertTexts(), IsEmpty());
}

// The hold: one application at once, none for half a second, then one every
// 5 ms until the key is released.
class HeldKey : public AutomationDriver {
 protected:
  void SetUp() override {
    AutomationDriver::SetUp();
    // From here time moves when a test calls advance, so the half second and the 5 ms pauses can
    // be stepped through exactly.
    clock->setAutoAdvance(false);
    LogicProOptions options;
    options.region.gainTenths = 0;
    launch(options);
  }
  void TearDown() override {
    // The order matters. The release tells the loop to end, the advancing clock wakes it if it is
    // asleep, and then the wait can return. The base class is torn down last because the worker
    // still uses its objects.
    Brindlemoor::ShellServices::hotKeyReleased();
    clock->setAutoAdvance(true);
    if (result.valid()) result.wait();
    AutomationDriver::TearDown();
  }

  void press(std::shared_ptr<Brindlemoor::Action> action) {
    // The generation is taken before the worker starts, so a release or a newer press that comes
    // before the worker runs is still noticed.
    uint64_t generation = Brindlemoor::ShellServices::hotKeyPressed();
    // The action is captured as a shared pointer by value, which keeps it alive for as long as the
    // worker runs.
    result = std::async(std::launch::async, [this, action, generation] {
      return automation.performAction(*action, "10.7.4", true, true, true, generation);
    });
  }
  int gain() { return logic->region().gainTenths; }
  // One sleeper on the clock means that the loop is in its 5 ms pause. During the first half
  // second it does not sleep on this clock.
  bool sleeping() { return clock->sleepers() == 1; }
  // A wait of zero asks for the state without blocking. It needs a valid future, so call it before
  // get().
  bool finished() { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Lets the loop look at the clock a while in real time.
  void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

  // Becomes invalid once a test calls get() or moves it away, which is why TearDown checks it
  // first.
  std::future<bool> result;
};

TEST_F(HeldKey, RepeatsEveryFiveMillisecondsAfterHalfASecond) {
  press(makeAction(gainUp, 1));
  ASSERT_TRUE(eventually([&] { return gain() == 10; }));
  clock->advance(0.25);
  settle();
  clock->advance(0.25);  // exactly half a second: still waiting
  settle();
  // The limit itself still belongs to the waiting time: at 0.5 s the loop has neither applied
  // again nor gone to sleep.
  EXPECT_EQ(gain(), 10);
  EXPECT_FALSE(sleeping());
  clock->advance(0.001);
  ASSERT_TRUE(eventually([&] { return sleeping(); }));
  // Past the limit the loop pauses first and applies afterwards, so the gain has not changed yet.
  EXPECT_EQ(gain(), 10);
  // Each 5 ms adds one step of 10 tenths: 20 at step 2, up to 60 at step 6.
  for (int step = 2; step <= 6; ++step) {
    clock->advance(0.005);
    ASSERT_TRUE(eventually([&] { return gain() == 10 * step; })) << step;
    // Wait until the loop sleeps again before moving the clock, or the next advance could pass
    // before its pause has begun.
    ASSERT_TRUE(eventually([&] { return sleeping(); }));
    EXPECT_EQ(gain(), 10 * step);
  }
  Brindlemoor::ShellServices::hotKeyReleased();
  // The loop is asleep when the key is released, so it needs this advance to wake up and see it.
  // It must end without another step.
  clock->advance(0.005);
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_TRUE(result.get());
  EXPECT_EQ(gain(), 60);
}

TEST_F(HeldKey, ReleaseWithinTheFirstHalfSecondEndsAfterOneApplication) {
  press(makeAction(gainUp, 1));
  ASSERT_TRUE(eventually([&] { return gain() == 10; }));
  clock->advance(0.3);
  // The clock stands at 0.3 s and is not moved again, so the loop has to notice the release during
  // its first wait.
  Brindlemoor::ShellServices::handleGlobalKeyEvent();
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_TRUE(result.get());
  EXPECT_EQ(gain(), 10);
}

TEST_F(HeldKey, ANewerPressEndsTheOlderLoop) {
  press(makeAction(gainUp, 1));
  ASSERT_TRUE(eventually([&] { return gain() == 10; }));
  // Moved out first, because assigning over the future of a running std::async task would block
  // until that task ends, and the test could not see what ended it.
  auto older = std::move(result);
  // The newer press is a one-shot reset.
  press(makeAction(gainReset));
  ASSERT_TRUE(eventually(
      [&] { return older.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // Being replaced by a newer press counts as a normal end, so the older call still reports
  // success.
  EXPECT_TRUE(older.get());
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_TRUE(result.get());
  // One second covers both the first wait and many pauses, so a loop that had survived would have
  // changed the gain from 0.
  clock->advance(1);
  settle();
  EXPECT_EQ(gain(), 0);
}

TEST_F(HeldKey, AnAbsoluteGainFromMIDIEndsTheRepeatingLoop) {
  press(makeAction(gainUp, 1));
  ASSERT_TRUE(eventually([&] { return gain() == 10; }));
  // Just past the half second, so the loop is now in its repeating phase.
  clock->advance(0.501);
  ASSERT_TRUE(eventually([&] { return sleeping(); }));
  // The MIDI road runs on the main thread, between two passes of the loop.
  EXPECT_TRUE(automation.performAction(*makeAction(gainAbsolute, -12), "10.7.4", true, true, true));
  // Gain is in tenths, so -12 is stored as -120.
  EXPECT_EQ(gain(), -120);
  clock->advance(0.005);
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_TRUE(result.get());
  // One more pass of the old loop would have made this -110.
  EXPECT_EQ(gain(), -120);
}

TEST_F(HeldKey, PausedHotKeysOrLogicProQuittingEndTheHold) {
  press(makeAction(gainUp, 1));
  ASSERT_TRUE(eventually([&] { return gain() == 10; }));
  Brindlemoor::ShellServices::hotKeysPaused();
  // Pausing the hot keys ends the hold without any movement of the clock.
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_TRUE(result.get());
  EXPECT_EQ(gain(), 10);

  // get() has emptied the future, so the same member can take the second press. The gain goes on
  // from 10 to 20.
  press(makeAction(gainUp, 1));
  ASSERT_TRUE(eventually([&] { return gain() == 20; }));
  clock->advance(0.501);
  ASSERT_TRUE(eventually([&] { return sleeping(); }));
  // Logic Pro disappears while the loop sleeps. The next pass cannot apply its step, so the call
  // reports failure, unlike a hold that ends by release.
  logic->quit();
  clock->advance(0.005);
  ASSERT_TRUE(eventually([&] { return finished(); }));
  EXPECT_FALSE(result.get()) << "the edits stopped short of the release";
}

TEST_F(HeldKey, ANewStepTakesEffectWhileTheKeyIsHeld) {
  // The test keeps its own pointer to the action that the worker is using, so it can change the
  // step during the hold.
  auto action = makeAction(gainUp, 1);
  press(action);
  ASSERT_TRUE(eventually([&] { return gain() == 10; }));
  clock->advance(0.501);
  ASSERT_TRUE(eventually([&] { return sleeping(); }));
  action->setValue_1(3);
  clock->advance(0.005);
  // The step is read anew on each pass: 10 + 3 * 10 = 40. The key is still held here, and TearDown
  // releases it.
  ASSERT_TRUE(eventually([&] { return gain() == 40; }));
}

}  // namespace
