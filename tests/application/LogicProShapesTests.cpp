// The automation against the simulated Logic Pro in its less usual shapes:
// a MIDI region, Inspectors showing different regions, texts in other forms,
// a second menu bar, a Region tile without a triangle, values refused out of
// range and answers that take time.
#include <gmock/gmock.h>

#include <future>

#include "application/Alerts.h"
#include "application/LogicLanguage.h"
#include "application/ShellServices.h"
#include "tests/application/AutomationFixture.h"

namespace {

using namespace automationtest;
using Brindlemoor::ActionTarget;
using platform::ax::Call;
using sim::InspectorPlace;
using sim::LogicProOptions;
using sim::RegionState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using enum ActionTarget;

RegionState someRegion() {
  RegionState region;
  region.gainTenths = 15;
  region.velocity = 5;
  region.fadeIn = 100;
  region.fadeOut = 80;
  region.fadeInCurve = 10;
  region.fadeType = sim::FadeType::x;
  return region;
}

class LogicProShapesAutomation : public AutomationFixture {
 protected:
  void launchFresh(const LogicProOptions& options) {
    launch(options);
    alerts.clear();
    log.clear();
    platform::ax::store().clearCalls();
  }
};

TEST_F(LogicProShapesAutomation, FadeKindsOnAMidiRegionFindNothingAndTouchNothing) {
  const ActionTarget fadeKinds[] = {
      fadeInIncrease,       fadeInDecrease,       fadeInDelete,         fadeOutIncrease,
      fadeOutDecrease,      fadeOutDelete,        fadeInAndOutIncrease, fadeInAndOutDecrease,
      fadeInAndOutDelete,   fadeInAndOutCurveIncrease, fadeInAndOutCurveDecrease,
      fadeInAndOutCurveReset, fadeTypeOut,        fadeTypeX,            fadeTypeEqP,
      fadeTypeXS};
  LogicProOptions options;
  options.midiRegion = true;
  options.region = someRegion();
  for (ActionTarget target : fadeKinds) {
    SCOPED_TRACE(static_cast<int>(target));
    launchFresh(options);
    EXPECT_FALSE(perform(*makeAction(target, 10, 10)));
    // Nothing pressed: the expanded lower pane stays expanded.
    EXPECT_EQ(calls(Call::performAction) + calls(Call::setAttributeValue), 0u);
    EXPECT_TRUE(logic->lowerPaneExpanded());
    EXPECT_FALSE(logic->fadeTypeMenuOpen());
    EXPECT_EQ(logic->region(), someRegion());
  }
  // With the lower pane collapsed its triangle is pressed, in case the rows
  // lie there; they don't, so it is pressed again to leave the pane as it
  // was, and the log says just that.
  options.lowerPaneExpanded = false;
  launchFresh(options);
  EXPECT_FALSE(perform(*makeAction(fadeOutIncrease, 10)));
  EXPECT_EQ(calls(Call::performAction), 2u);
  EXPECT_EQ(calls(Call::setAttributeValue), 0u);
  EXPECT_FALSE(logic->lowerPaneExpanded());
  EXPECT_EQ(logic->region(), someRegion());
  EXPECT_THAT(alertTexts(), IsEmpty());
  EXPECT_THAT(log.messages(platform::log::Channel::nslog),
              ElementsAre("Lower Region Inspector pane collapsed",
                          "Lower Region Inspector pane expanded, but nothing was changed",
                          "Lower Region Inspector pane collapsed again"));
  // The velocity row is still the gain kinds' row.
  EXPECT_TRUE(perform(*makeAction(gainDown, -1)));
  EXPECT_EQ(logic->region().velocity, -5);
}

TEST_F(LogicProShapesAutomation, TheRowsOfTheLastInspectorScannedWin) {
  LogicProOptions options;
  options.separateRegions = true;
  options.tracksWindows = 2;
  launch(options);
  EXPECT_TRUE(perform(*makeAction(gainUp, 3)));
  EXPECT_EQ(logic->region(InspectorPlace::firstTracksWindow).gainTenths, 0);
  EXPECT_EQ(logic->region(InspectorPlace::secondTracksWindow).gainTenths, 30);

  // A floating Inspector beside the Tracks window's own comes later.
  options.tracksWindows = 1;
  options.floatingInspector = true;
  launch(options);
  EXPECT_TRUE(perform(*makeAction(fadeInAndOutIncrease, 5, 7)));
  EXPECT_TRUE(perform(*makeAction(fadeTypeEqP)));
  EXPECT_EQ(logic->region(InspectorPlace::firstTracksWindow), RegionState{});
  RegionState floating = logic->region(InspectorPlace::floating);
  EXPECT_EQ(floating.fadeIn, 5);
  EXPECT_EQ(floating.fadeOut, 7);
  EXPECT_EQ(floating.fadeType, sim::FadeType::eqP);

  // A pop-up whose press answers success opens its menu over the floating
  // Inspector as well; the item is chosen there.
  options.typePopUpPressCompletes = true;
  launch(options);
  EXPECT_TRUE(perform(*makeAction(fadeTypeXS)));
  EXPECT_EQ(logic->region(InspectorPlace::floating).fadeType, sim::FadeType::xS);
  EXPECT_EQ(logic->region(InspectorPlace::firstTracksWindow).fadeType, sim::FadeType::out);
  EXPECT_FALSE(logic->fadeTypeMenuOpen());
  EXPECT_THAT(alertTexts(), IsEmpty());
}

TEST_F(LogicProShapesAutomation, TextsInOtherFormsAreRecognised) {
  for (sim::Language language : sim::allLanguages) {
    SCOPED_TRACE(sim::languageName(language));
    LogicProOptions options;
    options.language = language;
    options.region = someRegion();
    options.decomposedTexts = true;
    options.longInspectorDescription = true;
    options.extrasMenuBar = true;
    launch(options);
    EXPECT_TRUE(perform(*makeAction(gainUp, 3)));
    EXPECT_TRUE(perform(*makeAction(fadeOutIncrease, 20)));
    EXPECT_TRUE(perform(*makeAction(fadeTypeXS)));
    RegionState region = logic->region();
    EXPECT_EQ(region.gainTenths, 45);
    EXPECT_EQ(region.fadeOut, 100);
    EXPECT_EQ(region.fadeType, sim::FadeType::xS);
  }
  EXPECT_THAT(alertTexts(), IsEmpty());
}

TEST_F(LogicProShapesAutomation, ASecondMenuBarNeitherHidesTheLanguageNorTheInspectorItem) {
  LogicProOptions options;
  options.language = sim::Language::french;
  options.extrasMenuBar = true;
  options.inspectorShown = false;
  launch(options);
  EXPECT_EQ(Brindlemoor::detectLogicLanguage(), Brindlemoor::Language::french);
  EXPECT_TRUE(perform(*makeAction(gainUp, 1)));
  EXPECT_TRUE(logic->inspectorShown());
  EXPECT_EQ(logic->region().gainTenths, 10);
}

TEST_F(LogicProShapesAutomation, ATracksTitleWithoutTheDashIsKoreanOnly) {
  LogicProOptions options;
  options.tracksTitleWithoutDash = true;
  options.language = sim::Language::korean;
  launch(options);
  EXPECT_TRUE(perform(*makeAction(gainUp, 1)));
  EXPECT_EQ(logic->region().gainTenths, 10);
  EXPECT_THAT(alertTexts(), IsEmpty());

  options.language = sim::Language::english;
  launchFresh(options);
  EXPECT_FALSE(perform(*makeAction(gainUp, 1)));
  EXPECT_THAT(alertTexts(), ElementsAre(Brindlemoor::AlertText::noTracksWindow));
}

TEST_F(LogicProShapesAutomation, ACollapsedRegionTileWithoutATriangleIsReportedNotPressed) {
  LogicProOptions options;
  options.regionTileTriangle = false;
  options.regionTileOpen = false;
  launchFresh(options);
  EXPECT_FALSE(perform(*makeAction(gainUp, 1)));
  EXPECT_EQ(calls(Call::performAction), 0u);
  EXPECT_FALSE(logic->regionTileOpen());
  EXPECT_THAT(alertTexts(), ElementsAre(Brindlemoor::AlertText::regionTileClosed));
}

TEST_F(LogicProShapesAutomation, AValueRefusedOutOfRangeIsNotApplied) {
  LogicProOptions options;
  options.refuseOutOfRange = true;
  options.region = someRegion();
  options.region.gainTenths = 290;
  options.region.fadeIn = 3;
  launchFresh(options);
  EXPECT_FALSE(perform(*makeAction(gainUp, 3)));
  EXPECT_EQ(logic->region().gainTenths, 290);
  EXPECT_TRUE(perform(*makeAction(gainUp, 1)));
  EXPECT_EQ(logic->region().gainTenths, 300);
  EXPECT_FALSE(perform(*makeAction(gainAbsolute, 31)));
  EXPECT_EQ(logic->region().gainTenths, 300);
  EXPECT_FALSE(perform(*makeAction(fadeInDecrease, -5)));
  EXPECT_EQ(logic->region().fadeIn, 3);
  // Each refusal is printed, and nothing else is changed for it.
  EXPECT_THAT(log.messages(platform::log::Channel::standardOutput), ::testing::Not(IsEmpty()));
  EXPECT_TRUE(logic->lowerPaneExpanded());
  EXPECT_THAT(alertTexts(), IsEmpty());
}

// A held key while Logic Pro answers every call 2 ms late (on the virtual
// clock, which each sleep moves on by itself).
TEST_F(LogicProShapesAutomation, AHeldKeyUnderSlowAnswersRepeatsAtTheirPaceAndStopsOnRelease) {
  LogicProOptions options;
  options.responseDelay = 0.002;
  launch(options);
  // A tenth of a dB a pass, far from the ceiling.
  auto action = makeAction(gainUp, 0.1);
  uint64_t generation = Brindlemoor::ShellServices::hotKeyPressed();
  auto result = std::async(std::launch::async, [&] {
    return automation.performAction(*action, "10.7.4", true, true, true, generation);
  });
  auto gain = [&] { return logic->region().gainTenths; };
  ASSERT_TRUE(eventually([&] { return gain() == 1; }));
  // Past the half second the key repeats, each pass as slow as its calls.
  const double repeatsFrom = platform::dispatch::monotonicSeconds();
  clock->advance(0.5);
  ASSERT_TRUE(eventually([&] { return gain() >= 5; }));
  Brindlemoor::ShellServices::hotKeyReleased();
  const int atRelease = gain();
  const double releasedAt = platform::dispatch::monotonicSeconds();
  ASSERT_TRUE(eventually(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(result.get());
  // The pass under way when the key came up is the last.
  EXPECT_LE(gain() - atRelease, 1);
  // Every pass reads the rows anew, a dozen slow calls and more: the repeats
  // come further apart than 5 ms.
  const int repeats = atRelease - 1;
  EXPECT_GT((releasedAt - repeatsFrom - 0.5) / repeats, 0.005 + 12 * 0.002);
}

}  // namespace
