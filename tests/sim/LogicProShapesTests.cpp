// The simulated Logic Pro in its less usual shapes, each chosen by an option.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "sim/OtherApplication.h"
#include "tests/sim/LogicProWalk.h"

namespace {

using namespace simtest;
using sim::InspectorPlace;
using sim::LogicProOptions;

class LogicProShapes : public DesktopFixture {
 protected:
  // The rows of the Inspector of window `index`, in English.
  std::vector<Element> rowsOfWindow(size_t index) {
    auto inspector = inspectorGroup(windows(app).at(index), "Inspector");
    if (!inspector) return {};
    auto tile = regionTile(*inspector, "Region:");
    return tile ? rows(*tile) : std::vector<Element>{};
  }
  // The rows of the floating Inspector: list > tile > rows holder.
  std::vector<Element> floatingRows() {
    // Returns from the first list found in any window, so it relies on the floating Inspector
    // being the only window with an AXList directly inside. Each at(0) throws if a level of the
    // tree is missing.
    for (const Element& window : windows(app))
      for (const Element& list : childrenWithRole(window, "AXList"))
        return children(children(children(list).at(0)).at(0));
    return {};
  }
  // The mouse location counts y upwards from the bottom of the screen, the accessibility call
  // downwards from the top. On a screen 1080 high, y = 1000 becomes 80.
  Element hitUnderPointer() {
    platform::appkit::Point mouse = platform::appkit::mouseLocation();
    Element hit;
    ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(mouse.x),
                              static_cast<float>(1080 - mouse.y), hit);
    return hit;
  }
};

// Three Inspectors start at gains of 10, 20 and 30 tenths of a dB. Each later write goes to one of
// them, and the checks look for it in that region and for its absence in the others.
TEST_F(LogicProShapes, EachInspectorCanShowARegionOfItsOwn) {
  LogicProOptions options;
  options.tracksWindows = 2;
  options.floatingInspector = true;
  options.separateRegions = true;
  options.region.gainTenths = 10;
  options.secondRegion.gainTenths = 20;
  options.floatingRegion.gainTenths = 30;
  launch(options);
  EXPECT_EQ(number(*rowValue(rowsOfWindow(0), "Gain:")), 10);
  EXPECT_EQ(number(*rowValue(rowsOfWindow(1), "Gain:")), 20);
  EXPECT_EQ(number(*rowValue(floatingRows(), "Gain:")), 30);

  EXPECT_EQ(write(*rowValue(rowsOfWindow(1), "Gain:"), -50), ax::kAXErrorSuccess);
  EXPECT_EQ(write(*rowValue(floatingRows(), "Fade Out"), 70), ax::kAXErrorSuccess);
  // The press reports an error although the menu does open: it is found as the row value's only
  // child right after. Item 3, counted from 0, sets the fade type xS.
  EXPECT_EQ(press(*rowValue(rowsOfWindow(1), "Type:")), ax::kAXErrorCannotComplete);
  auto menu = children(*rowValue(rowsOfWindow(1), "Type:"));
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(press(children(menu[0]).at(3)), ax::kAXErrorSuccess);

  EXPECT_EQ(logic->region(InspectorPlace::firstTracksWindow), options.region);
  sim::RegionState second = logic->region(InspectorPlace::secondTracksWindow);
  EXPECT_EQ(second.gainTenths, -50);
  EXPECT_EQ(second.fadeType, sim::FadeType::xS);
  // The Fade Out of 70 was written to the floating Inspector, so it must not show up here.
  EXPECT_EQ(second.fadeOut, 0);
  EXPECT_EQ(logic->region(InspectorPlace::floating).fadeOut, 70);
  EXPECT_EQ(logic->region(InspectorPlace::floating).gainTenths, 30);
  // Each element shows its own region.
  EXPECT_EQ(number(*rowValue(rowsOfWindow(0), "Gain:")), 10);
  EXPECT_EQ(number(*rowValue(rowsOfWindow(1), "Gain:")), -50);
}

TEST_F(LogicProShapes, LessUsualTextsAndElements) {
  LogicProOptions options;
  options.longInspectorDescription = true;
  options.extrasMenuBar = true;
  launch(options);
  auto inspector = inspectorGroup(windows(app).at(0), "Inspector");
  ASSERT_TRUE(inspector);
  EXPECT_EQ(text(*inspector, "AXDescription"), "Region Inspector Area");
  auto bars = childrenWithRole(app, "AXMenuBar");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(children(bars[0]).size(), 12u);
  EXPECT_EQ(children(bars[1]).size(), 2u);
  EXPECT_TRUE(inspectorMenuItem(app));

  // Without the dash the title ends in the word alone: only Korean's suffix,
  // which has no dash, matches it.
  options = {};
  options.tracksTitleWithoutDash = true;
  launch(options);
  EXPECT_EQ(text(windows(app).at(0), "AXTitle"), "Untitled Tracks");
  // Only the language changes; the title without the dash stays switched on from the launch
  // before.
  options.language = sim::Language::korean;
  launch(options);
  EXPECT_EQ(text(windows(app).at(0), "AXTitle"), "Untitled \ud2b8\ub799");
}

TEST_F(LogicProShapes, DecomposedTextsAreCanonicallyTheSame) {
  LogicProOptions options;
  options.language = sim::Language::french;
  options.decomposedTexts = true;
  // The row is titled "Accélérer" only for a region that speeds up, and that title supplies a
  // second accented text to look up.
  options.region.speedUp = true;
  launch(options);
  // "Région :" with e and a combining acute accent; "Accélérer" likewise.
  auto inspector = inspectorGroup(windows(app).at(0), "Inspecteur");
  ASSERT_TRUE(inspector);
  auto tile = regionTile(*inspector, "Re\u0301gion\u00a0:");
  ASSERT_TRUE(tile);
  EXPECT_TRUE(rowValue(rows(*tile), "Acce\u0301le\u0301rer"));
  // The lookup compares the texts as they are, so the composed spelling finds nothing. This proves
  // that the application really hands out decomposed text.
  EXPECT_FALSE(regionTile(*inspector, "R\u00e9gion\u00a0:"));
  // Hangul syllables fall apart into their letters.
  options.language = sim::Language::korean;
  launch(options);
  auto bars = childrenWithRole(app, "AXMenuBar");
  // The first syllable falls into two letters and the second into three, which makes five code
  // points.
  EXPECT_EQ(text(children(bars.at(0)).at(2), "AXTitle"),
            "\u1111\u1161\u110b\u1175\u11af");  // 파일
}

// Closed and without its triangle, the tile has three children, the first an image that does not
// support being pressed. The failed press must leave the tile closed.
TEST_F(LogicProShapes, ARegionTileWithoutATriangleCannotBeOpened) {
  LogicProOptions options;
  options.regionTileTriangle = false;
  options.regionTileOpen = false;
  launch(options);
  auto inspector = inspectorGroup(windows(app).at(0), "Inspector");
  ASSERT_TRUE(inspector);
  auto tile = regionTile(*inspector, "Region:");
  ASSERT_TRUE(tile);
  auto parts = children(*tile);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(role(parts[0]), "AXImage");
  EXPECT_EQ(press(parts[0]), ax::kAXErrorActionUnsupported);
  EXPECT_FALSE(logic->regionTileOpen());
  // Open, it holds its rows first.
  options.regionTileOpen = true;
  launch(options);
  EXPECT_TRUE(rowValue(englishRows(), "Gain:"));
}

// Gain is in tenths of a dB, so 310 means 31.0 dB and is refused while 300 is just accepted. The
// cases run in order on one region: Gain and Fade In end at the values accepted last, and Curve,
// which is only ever refused, still has its initial 0.
TEST_F(LogicProShapes, RefusingValuesOutOfRangeKeepsTheOldOnes) {
  LogicProOptions options;
  options.refuseOutOfRange = true;
  options.region.gainTenths = 290;
  options.region.fadeIn = 5;
  launch(options);
  auto rows = englishRows();
  struct Case {
    const char* label;
    double value;
    ax::AXErrorCode code;
  };
  const Case cases[] = {
      {"Gain:", 310, ax::kAXErrorIllegalArgument}, {"Gain:", -301, ax::kAXErrorIllegalArgument},
      {"Fade In", -1, ax::kAXErrorIllegalArgument}, {"Curve:", 100, ax::kAXErrorIllegalArgument},
      {"Gain:", 300, ax::kAXErrorSuccess},          {"Fade In", 0, ax::kAXErrorSuccess},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(*rowValue(rows, c.label), c.value), c.code) << c.label << " " << c.value;
  }
  EXPECT_EQ(logic->region().gainTenths, 300);
  EXPECT_EQ(logic->region().fadeIn, 0);
  EXPECT_EQ(logic->region().fadeInCurve, 0);
}

TEST_F(LogicProShapes, EveryCallWaitsTheResponseDelay) {
  platform::dispatch::ScopedVirtualClock clock;
  // Waiting moves the virtual time on instead of spending real time, so delays can be measured
  // exactly. The clock has to be in place before the launch and the calls that are timed.
  clock->setAutoAdvance(true);
  LogicProOptions options;
  options.responseDelay = 0.004;
  launch(options);
  auto other = sim::OtherApplication::launch();
  const double start = platform::dispatch::monotonicSeconds();
  auto gain = rowValue(englishRows(), "Gain:");
  ASSERT_TRUE(gain);
  const double walked = platform::dispatch::monotonicSeconds() - start;
  EXPECT_GT(walked, 0.004 * 10);  // a dozen reads at least
  // The row was looked up beforehand, so the interval holds the single write and must be exactly
  // one delay of 4 ms.
  const double before = platform::dispatch::monotonicSeconds();
  EXPECT_EQ(write(*gain, 15), ax::kAXErrorSuccess);
  EXPECT_DOUBLE_EQ(platform::dispatch::monotonicSeconds() - before, 0.004);
  // Other processes answer at once.
  const double beforeOther = platform::dispatch::monotonicSeconds();
  EXPECT_EQ(role(other->window()), "AXWindow");
  // Exact equality is intended: not even a fraction of a delay may pass for a process other than
  // Logic Pro.
  EXPECT_EQ(platform::dispatch::monotonicSeconds(), beforeOther);
  other->quit();
  logic->quit();
}

// The other application is launched last and so lies under the pointer at first. After the click
// the element hit belongs to Logic Pro, and its top-level window is the Tracks window, not the
// floating Inspector.
TEST_F(LogicProShapes, AClickIntoLogicProPutsThePointerOverItsTracksWindow) {
  LogicProOptions options;
  options.floatingInspector = true;
  launch(options);
  auto other = sim::OtherApplication::launch();
  EXPECT_EQ(hitUnderPointer().pid(), other->pid());
  logic->click();
  Element hit = hitUnderPointer();
  EXPECT_EQ(hit.pid(), logic->pid());
  EXPECT_EQ(attribute(hit, "AXTopLevelUIElement"), ax::Value::element(windows(app).at(0)));
  EXPECT_TRUE(
      platform::appkit::RunningApplication::withProcessIdentifier(logic->pid())->isActive());
  // The floating Inspector stays in front of the Tracks window.
  ASSERT_EQ(ax::store().onScreen().size(), 3u);
  // The on-screen list runs from front to back, while windows(app) puts the Tracks window first
  // and the floating Inspector second. The third window on screen is the other application's.
  EXPECT_EQ(ax::store().onScreen().at(0), windows(app).at(1));
}

}  // namespace
