// Every action kind applied to the simulated Logic Pro's Region Inspector,
// in each of its interface languages.
#include <gmock/gmock.h>

#include <limits>
#include <optional>

#include "application/Alerts.h"
#include "application/RegionInspectorEditing.h"
#include "tests/application/AutomationFixture.h"

namespace {

using namespace automationtest;
using Brindlemoor::ActionTarget;
using Brindlemoor::Language;
using platform::ax::Call;
using sim::FadeType;
using sim::LogicProOptions;
using sim::RegionState;
using enum ActionTarget;

// The values are nonzero and differ between fade-in and fade-out, so a reset is visible and an
// edit that lands on the wrong row gives a different result. Gain is held in tenths: 15 stands for
// 1.5. Many expected numbers below are worked out from these, so changing one here means changing
// them too.
RegionState startingRegion() {
  RegionState region;
  region.gainTenths = 15;
  region.fadeIn = 100;
  region.fadeOut = 80;
  region.fadeInCurve = 10;
  region.fadeOutCurve = -10;
  region.fadeType = FadeType::x;
  return region;
}

class RegionEditing : public AutomationFixture {};

TEST_F(RegionEditing, EachKindChangesItsRowsOnly) {
  struct Case {
    ActionTarget target;
    // value_2 matters to the kinds that change both fade lengths, where it is the fade-out's own
    // step. The other kinds, both-curve ones included, take value_1 alone or no value.
    double value_1, value_2;
    // Applied to a copy of the starting region to make the expected one. A field it leaves alone
    // must therefore come out of the edit unchanged.
    std::function<void(RegionState&)> change;
    bool oneShot;
  };
  // Gain values are whole units while the region holds tenths, so a step of 3 takes 15 to 15 + 30
  // = 45, and an absolute -12 becomes -120 whatever the gain was before. Fade lengths are not
  // scaled: 100 + 50 = 150.
  const Case cases[] = {
      {gainUp, 3, 0, [](auto& r) { r.gainTenths = 45; }, false},
      {gainDown, -3, 0, [](auto& r) { r.gainTenths = -15; }, false},
      {gainUpSmall, 1, 0, [](auto& r) { r.gainTenths = 25; }, false},
      {gainDownSmall, -1, 0, [](auto& r) { r.gainTenths = 5; }, false},
      {gainReset, 0, 0, [](auto& r) { r.gainTenths = 0; }, true},
      {gainAbsolute, -12, 0, [](auto& r) { r.gainTenths = -120; }, true},
      {fadeInIncrease, 50, 0, [](auto& r) { r.fadeIn = 150; }, false},
      {fadeInDecrease, -50, 0, [](auto& r) { r.fadeIn = 50; }, false},
      {fadeInDelete, 0, 0, [](auto& r) { r.fadeIn = 0; }, true},
      {fadeOutIncrease, 50, 0, [](auto& r) { r.fadeOut = 130; }, false},
      {fadeOutDecrease, -50, 0, [](auto& r) { r.fadeOut = 30; }, false},
      {fadeOutDelete, 0, 0, [](auto& r) { r.fadeOut = 0; }, true},
      {fadeInAndOutIncrease, 50, 80,
       [](auto& r) {
         // Each length takes its own step: 100 + 50 for the fade-in and 80 + 80 for the fade-out.
         r.fadeIn = 150;
         r.fadeOut = 160;
       },
       false},
      {fadeInAndOutDecrease, -50, -20,
       [](auto& r) {
         // Decreases are negative steps that get added: 100 - 50 and 80 - 20.
         r.fadeIn = 50;
         r.fadeOut = 60;
       },
       false},
      {fadeInAndOutDelete, 0, 0,
       [](auto& r) {
         r.fadeIn = 0;
         r.fadeOut = 0;
       },
       true},
      {fadeInAndOutCurveIncrease, 10, 0,
       [](auto& r) {
         // The single step of 10 goes to both curves, 10 to 20 and -10 to 0. Had the fade-out
         // curve used value_2, which is 0, it would have stayed at -10.
         r.fadeInCurve = 20;
         r.fadeOutCurve = 0;
       },
       false},
      {fadeInAndOutCurveDecrease, -10, 0,
       [](auto& r) {
         // The same shared step downwards: 10 - 10 = 0 and -10 - 10 = -20.
         r.fadeInCurve = 0;
         r.fadeOutCurve = -20;
       },
       false},
      {fadeInAndOutCurveReset, 0, 0,
       [](auto& r) {
         r.fadeInCurve = 0;
         r.fadeOutCurve = 0;
       },
       true},
      {fadeTypeOut, 0, 0, [](auto& r) { r.fadeType = FadeType::out; }, true},
      {fadeTypeX, 0, 0, [](auto& r) { r.fadeType = FadeType::x; }, true},
      {fadeTypeEqP, 0, 0, [](auto& r) { r.fadeType = FadeType::eqP; }, true},
      {fadeTypeXS, 0, 0, [](auto& r) { r.fadeType = FadeType::xS; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Brindlemoor::name(c.target));
    LogicProOptions options;
    options.region = startingRegion();
    // A new launch for each kind, so every edit starts from the same region and none builds on the
    // one before.
    launch(options);
    RegionState expected = startingRegion();
    c.change(expected);

    // A one-shot kind ends its own loop while the key is still held.
    EXPECT_TRUE(perform(*makeAction(c.target, c.value_1, c.value_2), c.oneShot));
    // The whole region is compared, which is what catches a change to a row that the kind does not
    // own.
    EXPECT_EQ(logic->region(), expected);
    EXPECT_TRUE(Brindlemoor::keyUp());
    // Matters for the fade type kinds, which work through a pop-up menu: it must not be left open
    // once the key is up.
    EXPECT_FALSE(logic->fadeTypeMenuOpen());
    EXPECT_THAT(alertTexts(), ::testing::IsEmpty());
  }
  EXPECT_TRUE(log.contains("- - - - Key up : true"));
}

TEST_F(RegionEditing, KindsWithoutAnEditDoNothingAtAll) {
  // These include the kinds for a single curve: only the kinds that change both curves together
  // lead to an edit.
  for (ActionTarget target :
       {fadeInCurveIncrease, fadeInCurveDecrease, fadeInCurveReset, fadeOutCurveIncrease,
        fadeOutCurveDecrease, fadeOutCurveReset, gainSlider, toggleFirstTrack, none}) {
    SCOPED_TRACE(Brindlemoor::name(target));
    LogicProOptions options;
    options.region = startingRegion();
    // The inspector is hidden and the lower pane collapsed on purpose. If one of these kinds began
    // preparing for an edit, it would have to open them, and that would show as a press or a
    // write.
    options.inspectorShown = false;
    options.lowerPaneExpanded = false;
    launch(options);
    // Forgets the calls made up to here, so the zero below counts only what perform does.
    platform::ax::store().clearCalls();
    EXPECT_FALSE(perform(*makeAction(target, 10)));
    // Both counts are unsigned, so a sum of zero means that neither a press nor a write took
    // place.
    EXPECT_EQ(calls(Call::performAction) + calls(Call::setAttributeValue), 0u);
    EXPECT_FALSE(logic->inspectorShown());
    EXPECT_EQ(logic->region(), startingRegion());
  }
  EXPECT_THAT(alertTexts(), ::testing::IsEmpty());
}

TEST_F(RegionEditing, EveryLanguageAndItsAlternativeTextsAreRecognised) {
  for (const auto& entry : Brindlemoor::languageTable()) {
    for (bool alternate : {false, true}) {
      SCOPED_TRACE(::testing::Message() << entry.rawValue << (alternate ? " alternate" : ""));
      LogicProOptions options;
      options.language = simLanguage(entry.language);
      options.alternateTexts = alternate;
      options.region = startingRegion();
      launch(options);
      // The four edits run on one launch without a reset in between. Each touches different rows,
      // so every value checked below is still the starting value plus a single step, such as 15 +
      // 30 = 45 for the gain.
      EXPECT_TRUE(perform(*makeAction(gainUp, 3)));
      EXPECT_TRUE(perform(*makeAction(fadeInAndOutIncrease, 50, 80)));
      EXPECT_TRUE(perform(*makeAction(fadeInAndOutCurveIncrease, 10)));
      EXPECT_TRUE(perform(*makeAction(fadeTypeEqP)));
      RegionState region = logic->region();
      EXPECT_EQ(region.gainTenths, 45);
      EXPECT_EQ(region.fadeIn, 150);
      EXPECT_EQ(region.fadeOut, 160);
      EXPECT_EQ(region.fadeInCurve, 20);
      EXPECT_EQ(region.fadeType, FadeType::eqP);

      // A MIDI region's gain row is its velocity row.
      options.midiRegion = true;
      // Launching again puts the region back to its starting values, so the edits above do not
      // carry over to the MIDI region.
      launch(options);
      EXPECT_TRUE(perform(*makeAction(gainUp, 3)));
      // startingRegion sets no velocity, so 30 is counted from that field's own default and not
      // from the gain of 15, which would give 45.
      EXPECT_EQ(logic->region().velocity, 30);
    }
  }
  EXPECT_THAT(alertTexts(), ::testing::IsEmpty());
}

TEST_F(RegionEditing, SpeedUpAndSlowDownRowsAreTheFadeRows) {
  LogicProOptions options;
  options.region = startingRegion();
  options.region.speedUp = true;
  options.region.slowDown = true;
  launch(options);
  // Two different steps, so that exchanged rows would show: 100 + 5 = 105 for the fade-in row and
  // 80 + 7 = 87 for the fade-out row.
  EXPECT_TRUE(perform(*makeAction(fadeInAndOutIncrease, 5, 7)));
  EXPECT_EQ(logic->region().fadeIn, 105);
  EXPECT_EQ(logic->region().fadeOut, 87);
}

TEST_F(RegionEditing, GainShownAsTextIsReadOnlyWhenItIsANumber) {
  LogicProOptions options;
  options.region.gainTenths = 15;
  // The gain reaches the reader as text here, and the step must still give the 45 that it gives in
  // the other tests.
  options.gainDisplay = sim::GainDisplay::digits;
  launch(options);
  EXPECT_TRUE(perform(*makeAction(gainUp, 3)));
  EXPECT_EQ(logic->region().gainTenths, 45);

  // "+1.5 dB" is no number: nothing is written and nothing claims it was.
  options.gainDisplay = sim::GainDisplay::withUnit;
  // The same options with another display: the launch brings the gain back to 15, which the check
  // after the refused edit relies on.
  launch(options);
  platform::ax::store().clearCalls();
  EXPECT_FALSE(perform(*makeAction(gainUp, 3)));
  EXPECT_EQ(logic->region().gainTenths, 15);
  // Neither a write nor a press: the unreadable text has to stop the edit before it touches the
  // row.
  EXPECT_EQ(calls(Call::setAttributeValue) + calls(Call::performAction), 0u);
  // Resetting needs no reading.
  EXPECT_TRUE(perform(*makeAction(gainReset)));
  EXPECT_EQ(logic->region().gainTenths, 0);
}

TEST(GainText, IsADecimalNumberAndNothingElse) {
  // The text must be a number from its first character to its last. One leading plus is allowed
  // and so is an exponent, but not surrounding spaces, a unit or a decimal comma. "inf", "nan" and
  // a value too large for a double, such as 1e999, count as no number, so a caller never receives
  // one that is not finite.
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"15", 15},
      {"-2.5", -2.5},
      {"+1.5", 1.5},
      {"0", 0},
      {"1e2", 100},
      {" 15", std::nullopt},
      {"15 ", std::nullopt},
      {"15 dB", std::nullopt},
      {"1,5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // The optionals are compared as such, so "0" has to give a value of zero, which differs from
    // no value.
    EXPECT_EQ(Brindlemoor::parseGainText(text), expected) << text;
  }
}

// A kind that edits two rows changes both and answers true, or changes
// neither and answers false, whichever of its rows' elements fails; the log
// names the row by which it is.
TEST_F(RegionEditing, AKindOverTwoRowsChangesBothRowsOrNone) {
  struct Kind {
    ActionTarget target;
    double value_1, value_2;
    std::function<void(RegionState&)> change;
  };
  // Worked out from startingRegion as in the test of single kinds: 100 + 50 and 80 + 80 for the
  // first, and one shared step for both curves.
  const Kind kinds[] = {
      {fadeInAndOutIncrease, 50, 80, [](auto& r) { r.fadeIn = 150, r.fadeOut = 160; }},
      {fadeInAndOutDecrease, -50, -20, [](auto& r) { r.fadeIn = 50, r.fadeOut = 60; }},
      {fadeInAndOutDelete, 0, 0, [](auto& r) { r.fadeIn = 0, r.fadeOut = 0; }},
      {fadeInAndOutCurveIncrease, 10, 0, [](auto& r) { r.fadeInCurve = 20, r.fadeOutCurve = 0; }},
      {fadeInAndOutCurveDecrease, -10, 0, [](auto& r) { r.fadeInCurve = 0, r.fadeOutCurve = -20; }},
      {fadeInAndOutCurveReset, 0, 0, [](auto& r) { r.fadeInCurve = 0, r.fadeOutCurve = 0; }},
  };
  // Labels and values of all four rows, so each kind also meets failures on rows it does not edit
  // and must not be stopped by those it has no need of.
  const sim::Part parts[] = {
      sim::Part::fadeInLabel,      sim::Part::fadeInValue,       sim::Part::fadeOutLabel,
      sim::Part::fadeOutValue,     sim::Part::fadeInCurveLabel,  sim::Part::fadeInCurveValue,
      sim::Part::fadeOutCurveLabel, sim::Part::fadeOutCurveValue,
  };
  for (const Kind& kind : kinds) {
    // Decides which of the parts below the kind depends on, and whether the log should speak of a
    // curve or a length.
    const bool curves = kind.target == fadeInAndOutCurveIncrease ||
                        kind.target == fadeInAndOutCurveDecrease ||
                        kind.target == fadeInAndOutCurveReset;
    for (sim::Part part : parts) {
      for (Call call : {Call::copyAttributeValue, Call::setAttributeValue}) {
        SCOPED_TRACE(::testing::Message() << Brindlemoor::name(kind.target) << ", part "
                                          << static_cast<int>(part) << ", call "
                                          << static_cast<int>(call));
        LogicProOptions options;
        options.region = startingRegion();
        options.failures = {{part, call, ax::kAXErrorFailure}};
        launch(options);
        log.clear();
        // The region after a complete edit. Together with the starting region these are the only
        // two outcomes allowed: a half-made edit equals neither.
        RegionState both = startingRegion();
        kind.change(both);
        const bool applied = perform(*makeAction(kind.target, kind.value_1, kind.value_2));
        // The answer is checked against the region in both directions: true requires both changes,
        // and false requires that nothing remains changed.
        if (applied) {
          EXPECT_EQ(logic->region(), both);
        } else {
          EXPECT_EQ(logic->region(), startingRegion()) << "half an edit";
          auto lines = log.messages(platform::log::Channel::nslog);
          const std::string row = curves ? " curve" : " length";
          // Only the start of the line and the sort of row are matched, because whether the
          // fade-in or the fade-out is named depends on the part that failed. The test that
          // follows compares the full wording.
          EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("Could not change the fade-") &&
                   line.find(row) != std::string::npos;
          })) << ::testing::PrintToString(lines);
        }
        // A failure on an element the kind needs is never success.
        const bool needed =
            curves ? part != sim::Part::fadeInValue && part != sim::Part::fadeOutValue &&
                         // Which curve is which follows the fade-out row.
                         part != sim::Part::fadeInLabel
                   : part == sim::Part::fadeInLabel || part == sim::Part::fadeInValue ||
                         part == sim::Part::fadeOutLabel || part == sim::Part::fadeOutValue;
        // Labels are only read, to find the rows, so an edit never runs into a refused write to a
        // label, even on a row that it needs.
        const bool labelWrite =
            call == Call::setAttributeValue &&
            (part == sim::Part::fadeInLabel || part == sim::Part::fadeOutLabel ||
             part == sim::Part::fadeInCurveLabel || part == sim::Part::fadeOutCurveLabel);
        // The edit must succeed exactly when the injected failure cannot reach it. For a curve
        // kind, an unreadable fade-out label is needed and is no label write, so false is expected
        // although that row is not edited. An unreadable fade-in label is not needed there, so
        // true is expected.
        EXPECT_EQ(applied, !needed || labelWrite);
      }
    }
  }
}

TEST_F(RegionEditing, TheLogSaysWhichRowOfTwoFailedAndWhatWasLeft) {
  struct Case {
    sim::Part part;
    Call call;
    ActionTarget target;
    // The complete line, compared exactly: it names the row that failed and then says what became
    // of the other one.
    const char* logged;
  } cases[] = {
      {sim::Part::curveValue, Call::copyAttributeValue, fadeInAndOutCurveIncrease,
       "Could not change the fade-in curve and the fade-out curve; changed neither row"},
      {sim::Part::fadeInValue, Call::setAttributeValue, fadeInAndOutIncrease,
       "Could not change the fade-in length; left the fade-out length as it was"},
      {sim::Part::fadeInValue, Call::copyAttributeValue, fadeInAndOutDecrease,
       "Could not change the fade-in length; changed neither row"},
      {sim::Part::fadeInLabel, Call::copyAttributeValue, fadeInAndOutDecrease,
       "Could not change the fade-in length; changed neither row"},
      // The first row was written, the second refused: the first is set back.
      {sim::Part::fadeOutValue, Call::setAttributeValue, fadeInAndOutDecrease,
       "Could not change the fade-out length; set the fade-in length back as it was"},
      {sim::Part::fadeOutCurveValue, Call::setAttributeValue, fadeInAndOutCurveReset,
       "Could not change the fade-out curve; set the fade-in curve back as it was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    LogicProOptions options;
    options.region = startingRegion();
    options.failures = {{c.part, c.call, ax::kAXErrorFailure}};
    launch(options);
    // Leaves only the lines of this case's edit, so a message from an earlier case cannot satisfy
    // the check.
    log.clear();
    // The same two values serve every case, decreases and curves included: the region has to end
    // as it began, so the size of the step does not matter.
    EXPECT_FALSE(perform(*makeAction(c.target, 50, 80)));
    // Also holds where the fade-in row was already written before the fade-out refused: the first
    // row has to be back at its old value.
    EXPECT_EQ(logic->region(), startingRegion());
    EXPECT_THAT(log.messages(platform::log::Channel::nslog), ::testing::Contains(c.logged));
  }
  // The sentence about the rows goes to nslog, while the accessibility error behind it is printed
  // on standard output.
  EXPECT_THAT(log.messages(platform::log::Channel::standardOutput),
              ::testing::Contains("AXError.Failure"));
}

// A write may answer an error and take effect all the same (Logic Pro, slow
// to answer, says it cannot complete): the row is read again and set back,
// and the log says what is true. A row that stays changed is the user's to
// mend, and an alert tells them. So for the lengths and for the curves.
TEST_F(RegionEditing, AWriteThatErrsAfterTakingEffectIsSetBackOrTheUserIsTold) {
  using sim::Part;
  struct Case {
    ActionTarget target;
    // Each entry gives a part, the error its write answers and whether the write takes effect.
    // Entries for one part are used in order, the first for the edit and the next for setting it
    // back. In the second case the fade-in goes from 100 to 150 while answering an error, and then
    // the write back to 100 is refused, so 150 stays.
    std::vector<sim::ScriptedWrite> writes;
    const char* logged;
    // The value is the starting one plus the step: 100 + 50 = 150 for a length and 10 + 10 = 20
    // for a curve. Empty means that everything was set back.
    std::optional<double> firstRowLeft;  // the first row left changed, which the user is told of
  } cases[] = {
      {fadeInAndOutIncrease,
       {{Part::fadeInValue, ax::kAXErrorCannotComplete, true}},
       "Could not change the fade-in length, though it changed; set it back and left the "
       "fade-out length as it was",
       std::nullopt},
      {fadeInAndOutIncrease,
       {{Part::fadeInValue, ax::kAXErrorCannotComplete, true},
        {Part::fadeInValue, ax::kAXErrorFailure, false}},
       "Could not change the fade-in length, though it changed, nor set it back; left the "
       "fade-out length as it was",
       150},
      {fadeInAndOutIncrease,
       {{Part::fadeOutValue, ax::kAXErrorCannotComplete, true}},
       "Could not change the fade-out length, though it changed; set it back; set the fade-in "
       "length back as it was",
       std::nullopt},
      {fadeInAndOutIncrease,
       {{Part::fadeOutValue, ax::kAXErrorFailure, false},
        {Part::fadeInValue, ax::kAXErrorSuccess, true},
        {Part::fadeInValue, ax::kAXErrorFailure, false}},
       "Could not change the fade-out length; changed only the fade-in length",
       150},
      // A curve row's value is its own part and one of both curves'.
      {fadeInAndOutCurveIncrease,
       {{Part::fadeInCurveValue, ax::kAXErrorCannotComplete, true}},
       "Could not change the fade-in curve, though it changed; set it back and left the "
       "fade-out curve as it was",
       std::nullopt},
      {fadeInAndOutCurveIncrease,
       {{Part::fadeInCurveValue, ax::kAXErrorCannotComplete, true},
        {Part::fadeInCurveValue, ax::kAXErrorFailure, false}},
       "Could not change the fade-in curve, though it changed, nor set it back; left the "
       "fade-out curve as it was",
       20},
      {fadeInAndOutCurveIncrease,
       {{Part::fadeOutCurveValue, ax::kAXErrorCannotComplete, true}},
       "Could not change the fade-out curve, though it changed; set it back; set the fade-in "
       "curve back as it was",
       std::nullopt},
      {fadeInAndOutCurveIncrease,
       {{Part::fadeOutCurveValue, ax::kAXErrorFailure, false},
        {Part::fadeInCurveValue, ax::kAXErrorSuccess, true},
        {Part::fadeInCurveValue, ax::kAXErrorFailure, false}},
       "Could not change the fade-out curve; changed only the fade-in curve",
       20},
      {fadeInAndOutCurveIncrease,
       {{Part::curveValue, ax::kAXErrorSuccess, true},
        {Part::curveValue, ax::kAXErrorCannotComplete, true}},
       "Could not change the fade-out curve, though it changed; set it back; set the fade-in "
       "curve back as it was",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    const bool curves = c.target == fadeInAndOutCurveIncrease;
    LogicProOptions options;
    options.region = startingRegion();
    // Unlike the failures used above, these are given write by write, so the same element can
    // accept one write and refuse the next. In the last case curveValue covers both curves: its
    // first entry meets the fade-in curve's write and its second the fade-out curve's.
    options.scriptedWrites = c.writes;
    launch(options);
    log.clear();
    // Alerts are cleared along with the log, since the checks below allow only what this case
    // itself has shown.
    alerts.clear();
    // False even where a row stays changed: an edit that is only half applied does not count as
    // applied. The curve kinds take one step of 10, the lengths 50 and 80.
    EXPECT_FALSE(perform(*makeAction(c.target, curves ? 10 : 50, curves ? 0 : 80)));
    RegionState left = startingRegion();
    // The expected region is the starting one with at most the first row changed. The second row
    // must hold its old value in every case.
    if (c.firstRowLeft && curves) left.fadeInCurve = static_cast<int>(*c.firstRowLeft);
    if (c.firstRowLeft && !curves) left.fadeIn = *c.firstRowLeft;
    EXPECT_EQ(logic->region(), left);
    EXPECT_THAT(log.messages(platform::log::Channel::nslog), ::testing::Contains(c.logged));
    // The user is told only when a row could not be set back. An edit that was undone completely
    // leaves log lines and no alert.
    if (c.firstRowLeft) {
      EXPECT_THAT(alertTexts(), ::testing::ElementsAre(Brindlemoor::AlertText::twoRowEditHalfApplied));
    } else {
      EXPECT_THAT(alertTexts(), ::testing::IsEmpty());
    }
  }
}

// The step is finite, the value it gives is not: nothing is written.
TEST_F(RegionEditing, AResultBeyondTheRangeOfADoubleIsNeverWritten) {
  // The largest finite double. Adding it to itself gives infinity, which is how the fade-in case
  // below leaves the range.
  const double huge = std::numeric_limits<double>::max();
  struct Case {
    ActionTarget target;
    // Finite in each case. The gain kinds overflow when the step is turned into tenths: 1e308
    // times 10 is beyond the largest double, about 1.8e308. An absolute gain does so as well,
    // although nothing is added to it.
    double step;
  } cases[] = {{gainUp, 1e308}, {gainAbsolute, 1e308}, {fadeInIncrease, huge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rawValue(c.target));
    LogicProOptions options;
    options.region = startingRegion();
    // Needed by the fade-in case, which adds a step of the same size. The gain cases do not use
    // this row.
    options.region.fadeIn = huge;
    launch(options);
    platform::ax::store().clearCalls();
    log.clear();
    EXPECT_FALSE(perform(*makeAction(c.target, c.step, c.step)));
    // Counts attempts and not only effects: the value has to be rejected before a write is sent.
    EXPECT_EQ(calls(Call::setAttributeValue), 0u);
    EXPECT_THAT(log.messages(platform::log::Channel::standardOutput),
                ::testing::Contains("Not written: the new value is out of range"));
  }
}

TEST_F(RegionEditing, TheFadeTypeIsChosenWhateverThePopUpsPressAnswers) {
  for (bool pressCompletes : {false, true}) {
    // The region starts at type x, so x is left out here: choosing it would look the same as doing
    // nothing.
    for (auto [target, type] : {std::pair{fadeTypeOut, FadeType::out}, {fadeTypeEqP, FadeType::eqP},
                                {fadeTypeXS, FadeType::xS}}) {
      LogicProOptions options;
      options.region = startingRegion();
      options.typePopUpPressCompletes = pressCompletes;
      launch(options);
      // The count of two presses below must not include anything from the launch.
      platform::ax::store().clearCalls();
      EXPECT_TRUE(perform(*makeAction(target))) << pressCompletes;
      EXPECT_EQ(logic->region().fadeType, type) << pressCompletes;
      // Checked before keyUp, so the menu has to be closed by the edit itself and not by the
      // release of the key.
      EXPECT_FALSE(logic->fadeTypeMenuOpen());
      EXPECT_TRUE(Brindlemoor::keyUp());
      // The pop-up once, then its item: no second press of the pop-up.
      EXPECT_EQ(calls(Call::performAction), 2u) << pressCompletes;
    }
  }
}

TEST_F(RegionEditing, AFailedMenuItemPressIsNotAppliedAndClosesTheMenu) {
  for (bool pressCompletes : {false, true}) {
    LogicProOptions options;
    options.region = startingRegion();
    options.typePopUpPressCompletes = pressCompletes;
    // The pop-up opens but its item refuses the press, so the edit fails while a menu is still on
    // the screen.
    options.failures = {{sim::Part::fadeTypeMenuItem, Call::performAction, ax::kAXErrorFailure}};
    launch(options);
    log.clear();
    EXPECT_FALSE(perform(*makeAction(fadeTypeXS))) << pressCompletes;
    // Still the type from startingRegion: the refused press must not have chosen anything.
    EXPECT_EQ(logic->region().fadeType, FadeType::x);
    EXPECT_FALSE(logic->fadeTypeMenuOpen()) << "the open menu is cancelled";
    EXPECT_TRUE(logic->lowerPaneExpanded());
    EXPECT_TRUE(Brindlemoor::keyUp());
    EXPECT_THAT(log.messages(platform::log::Channel::standardOutput),
                ::testing::Contains("AXError.Failure"));
  }

  // Nothing under the pop-up's middle, or an item that cannot be read:
  // nothing is chosen, the menu the press opened is cancelled, and the lower
  // pane, open already, is not collapsed by a retry.
  for (auto code : {ax::kAXErrorNoValue, ax::kAXErrorFailure, ax::kAXErrorCannotComplete}) {
    // Two places to fail once the menu is open: the hit test that looks for the item, or reading
    // the item that it found.
    for (bool itemUnreadable : {false, true}) {
      SCOPED_TRACE(::testing::Message() << code << (itemUnreadable ? " item" : " hit test"));
      LogicProOptions options;
      if (itemUnreadable) {
        options.failures = {{sim::Part::fadeTypeMenuItem, Call::copyAttributeValue, code}};
      }
      launch(options);
      // The hit test is made by position and not on a particular part, so its failure goes
      // directly into the store instead of into the launch options.
      if (!itemUnreadable) platform::ax::store().injectFailure(Call::copyElementAtPosition, code);
      EXPECT_FALSE(perform(*makeAction(fadeTypeXS)));
      // These launches leave the region at its defaults, so the unchanged type is out here, not
      // the x of startingRegion.
      EXPECT_EQ(logic->region().fadeType, FadeType::out);
      EXPECT_FALSE(logic->fadeTypeMenuOpen()) << "the open menu is cancelled";
      // The pane was open from the start, so a retry that pressed its triangle again would
      // collapse it and show up here.
      EXPECT_TRUE(logic->lowerPaneExpanded());
      EXPECT_TRUE(Brindlemoor::keyUp());
    }
  }
}

TEST_F(RegionEditing, TheLowerPanesTriangleIsRememberedWhateverTheKind) {
  launch();
  // Launching alone finds no triangle. It is remembered only once an action has been performed.
  EXPECT_EQ(automation.disclosureTriangle(), nullptr);
  // A gain kind is used deliberately: the triangle has to be remembered even when the edit
  // concerns no fade row.
  EXPECT_TRUE(perform(*makeAction(gainUp, 1)));
  auto triangle = automation.disclosureTriangle();
  ASSERT_NE(triangle, nullptr);
  EXPECT_EQ(triangle->role(), AXLayer::Role::disclosureTriangle);
  // The role alone would fit any disclosure triangle. Comparing the element makes sure that it is
  // the lower pane's.
  EXPECT_EQ(triangle->element(), simtest::lowerPaneTriangle(englishRows()).value());
}

}  // namespace
