/*
 * Checks the data behind the hot keys: the numbering of action targets, the actions with their
 * step values and texts, the table that finds an action by target, and the key-up state. Actions
 * are built, read and changed through setters, also while a second thread is reading them. The
 * shell handlers share one key-up flag and one press generation, which move together as keys go
 * down and up.
 */
#include <gtest/gtest.h>

#include <thread>

#include "application/Action.h"
#include "application/KeyUpFlag.h"
#include "application/ShellServices.h"
#include "platform/log/Log.h"

using namespace Brindlemoor;
using platform::log::Channel;
using platform::log::LogCapture;

TEST(ActionTarget, RawValuesRoundTripAndStopAtTheEnds) {
  // The raw values run from 0 to 30 without a gap, and 30 is none.
  for (int raw = 0; raw <= 30; ++raw) {
    auto target = actionTargetFromRawValue(raw);
    ASSERT_TRUE(target.has_value()) << raw;
    EXPECT_EQ(rawValue(*target), raw);
  }
  EXPECT_EQ(actionTargetFromRawValue(30), ActionTarget::none);
  EXPECT_EQ(actionTargetFromRawValue(31), std::nullopt);
  EXPECT_EQ(actionTargetFromRawValue(-1), std::nullopt);
  // The low 32 bits of 2^40 are all zero, so narrowing to a 32-bit int before the range check
  // would turn it into 0, which is gainUp.
  EXPECT_EQ(actionTargetFromRawValue(int64_t{1} << 40), std::nullopt);
}

TEST(ActionTarget, CasesSitAtTheirRawValues) {
  struct Case {
    ActionTarget target;
    int raw;
    std::string_view name;
  };
  // Fixed pairs catch a case that was inserted or moved, which the round trip above would not
  // notice.
  for (auto c :
       std::vector<Case>{{ActionTarget::gainUp, 0, "gainUp"},
                         {ActionTarget::gainReset, 4, "gainReset"},
                         {ActionTarget::fadeInAndOutDelete, 13, "fadeInAndOutDelete"},
                         {ActionTarget::fadeInCurveIncrease, 14, "fadeInCurveIncrease"},
                         {ActionTarget::fadeInAndOutCurveReset, 22, "fadeInAndOutCurveReset"},
                         {ActionTarget::gainSlider, 23, "gainSlider"},
                         {ActionTarget::gainAbsolute, 24, "gainAbsolute"},
                         {ActionTarget::toggleFirstTrack, 25, "toggleFirstTrack"},
                         {ActionTarget::fadeTypeOut, 26, "fadeTypeOut"},
                         {ActionTarget::fadeTypeXS, 29, "fadeTypeXS"},
                         {ActionTarget::none, 30, "none"}}) {
    EXPECT_EQ(rawValue(c.target), c.raw);
    EXPECT_EQ(name(c.target), c.name);
  }
}

TEST(Action, KeepsWhatItWasBuiltWithAndStaysWritable) {
  Action action(ActionTarget::fadeInAndOutIncrease, nullptr, "⌃F", "fadeInAndOutIncreaseKeyCommand",
                50, 80);
  EXPECT_EQ(action.target(), ActionTarget::fadeInAndOutIncrease);
  EXPECT_EQ(action.value_1(), 50);
  EXPECT_EQ(action.value_2(), 80);
  EXPECT_EQ(action.hotKey(), nullptr);
  EXPECT_EQ(action.description(), "⌃F");
  EXPECT_EQ(action.defaultsKey(), "fadeInAndOutIncreaseKeyCommand");

  // Negative steps and an empty description are accepted as given.
  action.setValue_1(-50);
  action.setValue_2(-80);
  action.setDescription("");
  EXPECT_EQ(action.value_1(), -50);
  EXPECT_EQ(action.value_2(), -80);
  EXPECT_EQ(action.description(), "");
}

TEST(Action, StepValuesCanChangeWhileAnotherThreadReadsThem) {
  Action action(ActionTarget::gainUp, nullptr, "", "gainUpKeyCommand", 3, 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      // Read once into a local, because a second read could already see the other value. Nothing
      // but 3 and 6 is ever stored, so any other number would be a mixed read.
      double v = action.value_1();
      ASSERT_TRUE(v == 3 || v == 6) << v;
      (void)action.description();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    action.setValue_1(i % 2 ? 3 : 6);
    action.setDescription(i % 2 ? "⌘G" : "⌥G");
  }
  // The reader loops until this is set, and it must be joined before the action it refers to goes
  // away.
  stop = true;
  reader.join();
}

TEST(Action, LookupFindsOnlyWhatTheTableHolds) {
  ActionTable table;
  EXPECT_EQ(lookupAction(ActionTarget::gainUp, table), nullptr);
  auto action =
      std::make_shared<Action>(ActionTarget::gainUp, nullptr, "", "gainUpKeyCommand", 3, 0);
  table[ActionTarget::gainUp] = action;
  // The lookup gives back the very object in the table, not a copy.
  EXPECT_EQ(lookupAction(ActionTarget::gainUp, table), action);
  EXPECT_EQ(lookupAction(ActionTarget::gainDown, table), nullptr);
}

TEST(KeyUpFlag, ShellHandlersSetTheFlagLogItAndAdvanceThePressGeneration) {
  LogCapture capture;
  // The counter may already have moved before this test, so the checks compare with its value now
  // rather than with fixed numbers.
  auto before = pressGeneration();
  auto pressed = ShellServices::hotKeyPressed();
  EXPECT_FALSE(keyUp());
  EXPECT_EQ(pressed, before + 1);
  EXPECT_EQ(pressGeneration(), pressed);

  // A release also advances the generation, so a number taken at the press no longer matches.
  ShellServices::hotKeyReleased();
  EXPECT_TRUE(keyUp());
  EXPECT_GT(pressGeneration(), pressed);

  ShellServices::hotKeyPressed();
  auto generation = pressGeneration();
  // A global key event counts as a release: it sets the flag and advances the generation.
  ShellServices::handleGlobalKeyEvent();
  EXPECT_TRUE(keyUp());
  EXPECT_GT(pressGeneration(), generation);

  // Each of the four handler calls prints one line, in the order of the calls.
  EXPECT_EQ(capture.messages(Channel::standardOutput),
            (std::vector<std::string>{"- - - - Key up : false", "- - - - Key up : true",
                                      "- - - - Key up : false", "- - - - Key up : true"}));
}
