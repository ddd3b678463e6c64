// The simulated Logic Pro, driven through the accessibility client calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "sim/OtherApplication.h"
#include "tests/sim/LogicProWalk.h"

namespace {

using namespace simtest;
using sim::FadeType;
using sim::LogicProOptions;

// Starts from the cleared desktop of the fixture's SetUp. The members logic and app are empty
// until the test calls launch(), so that call has to come before the tree is walked.
class LogicProSim : public DesktopFixture {};

TEST_F(LogicProSim, RunsAsAnApplicationWithItsBundle) {
  launch();
  // This handle is taken before quit() and kept, because the checks further down ask the same
  // object whether the application has ended.
  auto apps = platform::appkit::RunningApplication::withBundleIdentifier("com.apple.logic10");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->localizedName(), "Logic Pro X");
  EXPECT_TRUE(apps[0]->isActive());
  auto bundle = platform::foundation::Bundle::atPath(*apps[0]->bundleURL());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->stringForInfoKey("CFBundleShortVersionString"), "10.7.4");

  logic->quit();
  // The old handle must report the end by itself, while a new lookup by bundle identifier must
  // find nothing.
  EXPECT_TRUE(apps[0]->isTerminated());
  EXPECT_TRUE(
      platform::appkit::RunningApplication::withBundleIdentifier("com.apple.logic10").empty());
  EXPECT_EQ(role(app), "<none>");
}

TEST_F(LogicProSim, RegionRowsReadAndWriteTheRegion) {
  LogicProOptions options;
  options.region.gainTenths = 15;
  options.region.fadeIn = 100;
  // A start value above zero makes the later clamp visible: after writing -10 an ignored write
  // would still show 20, and only clamping gives 0.
  options.region.fadeOut = 20;
  launch(options);
  auto rows = englishRows();
  auto gain = rowValue(rows, "Gain:");
  ASSERT_TRUE(gain);
  // Gain is held in tenths of a decibel, so 15 is +1.5 dB. The value element and the region use
  // the same unit.
  EXPECT_EQ(number(*gain), 15);
  EXPECT_EQ(write(*gain, 45), ax::kAXErrorSuccess);
  EXPECT_EQ(number(*gain), 45);
  EXPECT_EQ(logic->region().gainTenths, 45);
  EXPECT_EQ(write(*gain, 400), ax::kAXErrorSuccess);  // Logic Pro's limit is +30 dB
  // An out-of-range number is not an error: writing 400 (+40 dB) reports success and stores 300,
  // so a caller must read the value back to learn what was kept.
  EXPECT_EQ(logic->region().gainTenths, 300);
  // A value of the wrong type is refused, unlike a number out of range, and the region keeps the
  // 300 from the write before.
  EXPECT_EQ(ax::setAttributeValue(*gain, "AXValue", ax::Value::text("+3 dB")),
            ax::kAXErrorIllegalArgument);
  EXPECT_EQ(logic->region().gainTenths, 300);

  auto fadeIn = rowValue(rows, "Fade In");
  auto fadeOut = rowValue(rows, "Fade Out");
  // Both curve rows carry the same label, so only their order tells them apart: occurrence 0 is
  // the fade-in curve and 1 the fade-out curve.
  auto fadeInCurve = rowValue(rows, "Curve:", 0);
  auto fadeOutCurve = rowValue(rows, "Curve:", 1);
  ASSERT_TRUE(fadeIn && fadeOut && fadeInCurve && fadeOutCurve);
  EXPECT_EQ(number(*fadeIn), 100);
  EXPECT_EQ(write(*fadeIn, 150), ax::kAXErrorSuccess);
  EXPECT_EQ(write(*fadeOut, -10), ax::kAXErrorSuccess);
  EXPECT_EQ(write(*fadeInCurve, 120), ax::kAXErrorSuccess);
  EXPECT_EQ(write(*fadeOutCurve, -20), ax::kAXErrorSuccess);
  // This is a copy, so it has to be taken after the four writes. Of the written values, 150 and
  // -20 are kept, -10 becomes 0 and 120 becomes 99.
  sim::RegionState region = logic->region();
  EXPECT_EQ(region.fadeIn, 150);
  EXPECT_EQ(region.fadeOut, 0);
  EXPECT_EQ(region.fadeInCurve, 99);
  EXPECT_EQ(region.fadeOutCurve, -20);
  // The clamped number must also show through the accessibility element, not only in the region
  // behind it.
  EXPECT_EQ(number(*fadeInCurve), 99);
}

TEST_F(LogicProSim, ViewMenuItemShowsAndHidesTheInspector) {
  launch();
  auto item = inspectorMenuItem(app);
  ASSERT_TRUE(item);
  // The window element is fetched once and reused, so the test also relies on it staying valid
  // while its Inspector goes away and comes back.
  auto window = windows(app).at(0);
  ASSERT_TRUE(inspectorGroup(window, "Inspector"));
  EXPECT_EQ(press(*item), ax::kAXErrorSuccess);
  EXPECT_FALSE(inspectorGroup(window, "Inspector"));
  EXPECT_FALSE(logic->inspectorShown());
  EXPECT_EQ(press(*item), ax::kAXErrorSuccess);
  EXPECT_TRUE(inspectorGroup(window, "Inspector"));
  // englishRows() walks down from the application again, so the rows are those of the Inspector as
  // shown now and not elements kept from before it was hidden.
  EXPECT_EQ(rowValue(englishRows(), "Gain:").has_value(), true);
}

TEST_F(LogicProSim, TrianglesCollapseAndOpenTheTileAndTheLowerPane) {
  LogicProOptions options;
  // Both levels start closed, so the test has to open the tile first and then the lower pane
  // inside it, as the second triangle sits in a row of the open tile.
  options.regionTileOpen = false;
  options.lowerPaneExpanded = false;
  launch(options);
  auto inspector = inspectorGroup(windows(app).at(0), "Inspector");
  ASSERT_TRUE(inspector);
  auto tile = regionTile(*inspector, "Region:");
  ASSERT_TRUE(tile);
  auto collapsed = children(*tile);
  ASSERT_EQ(collapsed.size(), 3u);
  // In a closed tile the first child is the triangle. In an open one rows() expects a scroll area
  // at that place and otherwise returns nothing, which is why the rows are read only after the
  // press.
  ASSERT_EQ(role(collapsed[0]), "AXDisclosureTriangle");
  EXPECT_EQ(press(collapsed[0]), ax::kAXErrorSuccess);
  EXPECT_TRUE(logic->regionTileOpen());

  auto rows = englishRows();
  EXPECT_TRUE(rowValue(rows, "Gain:"));
  // With the lower pane closed the gain row is present but the fade rows are not, so a missing
  // fade row does not mean that the tile is closed.
  EXPECT_FALSE(rowValue(rows, "Fade In"));
  auto triangle = lowerPaneTriangle(rows);
  ASSERT_TRUE(triangle);
  EXPECT_EQ(role(*triangle), "AXDisclosureTriangle");
  EXPECT_EQ(press(*triangle), ax::kAXErrorSuccess);
  EXPECT_TRUE(logic->lowerPaneExpanded());
  // The rows are walked anew, because the vector read before the press was collected while the
  // lower pane was still closed.
  EXPECT_TRUE(rowValue(englishRows(), "Fade In"));
  EXPECT_TRUE(rowValue(englishRows(), "Type:"));
}

TEST_F(LogicProSim, TypePopUpOpensItsMenuUnderItsMiddle) {
  LogicProOptions options;
  options.region.fadeType = FadeType::x;
  launch(options);
  auto popUp = rowValue(englishRows(), "Type:");
  ASSERT_TRUE(popUp);
  EXPECT_EQ(role(*popUp), "AXPopUpButton");
  EXPECT_EQ(text(*popUp, "AXValue"), "X");
  // The frame is read before the press, while the pop-up is idle. Its middle is the point tested
  // once the menu is open.
  auto frame = attribute(*popUp, "AXFrame");
  ASSERT_TRUE(frame && frame->asRect());
  ax::Rect r = *frame->asRect();

  // Opening the menu answers with an error code even though the press worked. Code that drives the
  // pop-up must therefore look for the menu instead of trusting the return value.
  EXPECT_EQ(press(*popUp), ax::kAXErrorCannotComplete);
  EXPECT_TRUE(logic->fadeTypeMenuOpen());
  EXPECT_EQ(press(*popUp), ax::kAXErrorCannotComplete);  // still tracking its menu

  Element hit;
  ASSERT_EQ(ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(r.x + r.width / 2),
                                      static_cast<float>(r.y + r.height / 2), hit),
            ax::kAXErrorSuccess);
  // The item under the middle of the pop-up is the one for the current value, here X, so the menu
  // is placed by its selected item and not by its first.
  EXPECT_EQ(role(hit), "AXMenuItem");
  EXPECT_EQ(text(hit, "AXTitle"), "X");
  // The hit gives just one item. Going up to its parent and down again reaches the whole menu
  // without knowing where it hangs in the tree.
  auto parent = attribute(hit, "AXParent");
  ASSERT_TRUE(parent && parent->asElement());
  auto items = children(*parent->asElement());
  ASSERT_EQ(items.size(), 4u);
  std::vector<std::string> titles;
  for (const Element& item : items) titles.push_back(text(item, "AXTitle"));
  EXPECT_THAT(titles, ::testing::ElementsAre("Out", "X", "EqP", "X S"));

  // Index 2 is "EqP" in the order checked above. Unlike the press that opened the menu, choosing
  // an item returns success, and it sets the fade type and closes the menu together.
  EXPECT_EQ(press(items[2]), ax::kAXErrorSuccess);
  EXPECT_EQ(logic->region().fadeType, FadeType::eqP);
  EXPECT_FALSE(logic->fadeTypeMenuOpen());
  EXPECT_EQ(text(*popUp, "AXValue"), "EqP");
  EXPECT_EQ(role(items[0]), "<none>");  // the menu is gone
}

}  // namespace

namespace {

using namespace simtest;

// Each language's texts, written here as code points so that a slip in the
// simulator's table shows.
struct LanguageCase {
  sim::Language language;
  // The table rows fill these fields by position, so a change of order here has to be made in
  // kLanguages too. The suffix is the end of the window title, and file is the title of the
  // menu-bar item at index 2.
  std::u32string file, inspector, region, gain, fadeIn, curve, type, suffix;
};

// Encodes code points as UTF-8, the form in which the accessibility calls return text. It writes
// at most three bytes per character, so its input must stay at or below 0xFFFF, as the table
// entries here do.
std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes: the top five bits go into the lead byte and the low six into the second. For
      // 0xE9, 0xE9 >> 6 is 3, giving 0xC3, and the low bits 0x29 give 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes carrying four, six and six bits. For 0x30D5 they are 0x3, 0x03 and 0x15,
      // giving 0xE3, 0x83, 0x95.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The row and tile labels are compared for exact equality, so spacing and punctuation count. The
// French region label has U+00A0 before its colon, and the Chinese labels end in 0xFF1A where the
// Japanese and Korean ones use 0x3A. Do not even them out.
const LanguageCase kLanguages[] = {
    {sim::Language::english, U"File", U"Inspector", U"Region:", U"Gain:", U"Fade In", U"Curve:",
     U"Type:", U"- Tracks"},
    {sim::Language::french, U"Fichier", U"Inspecteur", U"R\U000000E9gion\U000000A0:", U"Gain :",
     U"Fondu entrant", U"Courbe  :", U"Type :", U"- Pistes"},
    {sim::Language::german, U"Ablage", U"Informationen", U"Region:", U"Pegel:", U"Fade-In",
     U"Kurve:", U"Typ:", U"- Spuren"},
    {sim::Language::spanish, U"Archivo", U"Inspector", U"Pasaje:", U"Ganancia:", U"Fundido entrada",
     U"Curva:", U"Tipo:", U"- Pistas"},
    {sim::Language::japanese,
     {0x30D5, 0x30A1, 0x30A4, 0x30EB},
     {0x30A4, 0x30F3, 0x30B9, 0x30DA, 0x30AF, 0x30BF},
     {0x30EA, 0x30FC, 0x30B8, 0x30E7, 0x30F3, 0x3A},
     {0x30B2, 0x30A4, 0x30F3, 0x3A},
     {0x30D5, 0x30A7, 0x30FC, 0x30C9, 0x30A4, 0x30F3},
     {0x30AB, 0x30FC, 0x30D6, 0x3A},
     {0x30BF, 0x30A4, 0x30D7, 0x3A},
     {0x2D, 0x20, 0x30C8, 0x30E9, 0x30C3, 0x30AF}},
    {sim::Language::chinese,
     {0x6587, 0x4EF6},
     {0x68C0, 0x67E5, 0x5668},
     {0x7247, 0x6BB5, 0xFF1A},
     {0x589E, 0x76CA, 0xFF1A},
     {0x6E10, 0x5F3A},
     {0x66F2, 0x7EBF, 0xFF1A},
     {0x7C7B, 0x578B, 0xFF1A},
     {0x2D, 0x20, 0x8F68, 0x9053}},
    {sim::Language::korean,
     {0xD30C, 0xC77C},
     {0xC778, 0xC2A4, 0xD399, 0xD130},
     {0xB9AC, 0xC804, 0x3A},
     {0xAC8C, 0xC778, 0x3A},
     {0xD398, 0xC774, 0xB4DC, 0x20, 0xC778},
     {0xCEE4, 0xBE0C, 0x3A},
     {0xC720, 0xD615, 0x3A},
     {0xD2B8, 0xB799}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LanguageCase. Without it a failing case would print the raw bytes of the struct instead of the
// language.
void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << sim::languageName(c.language);
}

// WithParamInterface is added by hand because DesktopFixture already derives from testing::Test.
// TestWithParam would bring in a second Test base.
class LogicProLanguages : public DesktopFixture,
                          public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LogicProLanguages, TheAutomationsPathsFindTheLanguagesTexts) {
  const LanguageCase& c = GetParam();
  sim::LogicProOptions options;
  options.language = c.language;
  // A start value other than zero makes the later write depend on a correct read: -20 read back
  // plus 30 must leave 10.
  options.region.gainTenths = -20;
  launch(options);

  // The language is read from the menu bar of the window under the pointer.
  platform::appkit::Point mouse = platform::appkit::mouseLocation();
  // Mouse locations count up from the bottom of the screen, hit tests count down from the top. On
  // the fixture's screen, 1080 high, a pointer at y 0 is therefore looked up at 1080.
  Element hit;
  ASSERT_EQ(ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(mouse.x),
                                      static_cast<float>(1080 - mouse.y), hit),
            ax::kAXErrorSuccess);
  auto top = attribute(hit, "AXTopLevelUIElement");
  ASSERT_TRUE(top && top->asElement());
  // The path goes from the hit element to its top-level element, whose parent is the application.
  // The menu bar is a child of the application, not of the window.
  auto owner = attribute(*top->asElement(), "AXParent");
  ASSERT_TRUE(owner && owner->asElement());
  auto bars = childrenWithRole(*owner->asElement(), "AXMenuBar");
  ASSERT_EQ(bars.size(), 1u);
  auto items = children(bars[0]);
  // inspectorMenuItem() needs a ninth item, index 8, so the bar must have more than eight in this
  // language too. This check also covers the read of index 2 that follows.
  ASSERT_GT(items.size(), 8u);
  EXPECT_EQ(text(items[2], "AXTitle"), utf8(c.file));

  auto window = windows(app).at(0);
  // Over the title bar the window itself is hit, and is its own top level.
  ASSERT_EQ(ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(mouse.x), 30, hit),
            ax::kAXErrorSuccess);
  EXPECT_EQ(hit, window);
  EXPECT_EQ(attribute(hit, "AXTopLevelUIElement"), ax::Value::element(window));
  std::string title = text(window, "AXTitle");
  // Only the end of the title depends on the language table. The title itself is printed on
  // failure, since a bare false would not show which text was found.
  EXPECT_TRUE(title.ends_with(utf8(c.suffix))) << title;
  auto inspector = inspectorGroup(window, utf8(c.inspector));
  ASSERT_TRUE(inspector);
  auto tile = regionTile(*inspector, utf8(c.region));
  ASSERT_TRUE(tile);
  // One walk serves the gain, fade, curve and type lookups below, so the elements in it have to
  // stay usable after the writes.
  auto found = rows(*tile);
  auto gain = rowValue(found, utf8(c.gain));
  ASSERT_TRUE(gain);
  EXPECT_EQ(write(*gain, *number(*gain) + 30), ax::kAXErrorSuccess);
  EXPECT_EQ(logic->region().gainTenths, 10);
  auto fadeIn = rowValue(found, utf8(c.fadeIn));
  ASSERT_TRUE(fadeIn);
  EXPECT_EQ(write(*fadeIn, 50), ax::kAXErrorSuccess);
  // Occurrence 1 picks the second curve row, which is why the value is expected in fadeOutCurve
  // and not in fadeInCurve.
  auto curve = rowValue(found, utf8(c.curve), 1);
  ASSERT_TRUE(curve);
  EXPECT_EQ(write(*curve, -10), ax::kAXErrorSuccess);
  auto type = rowValue(found, utf8(c.type));
  ASSERT_TRUE(type);
  // The press on the pop-up comes last, since it leaves a menu open. The error code is the normal
  // answer here, as in the English pop-up test.
  EXPECT_EQ(press(*type), ax::kAXErrorCannotComplete);
  sim::RegionState region = logic->region();
  EXPECT_EQ(region.fadeIn, 50);
  EXPECT_EQ(region.fadeOutCurve, -10);
  EXPECT_TRUE(logic->fadeTypeMenuOpen());
}

// The generator puts the language name into the test name, so those names must be unique and
// consist of characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(AllSeven, LogicProLanguages, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) {
                           return std::string(sim::languageName(info.param.language));
                         });

}  // namespace

namespace {

using namespace simtest;

class LogicProVariants : public DesktopFixture {};

TEST_F(LogicProVariants, TwoTracksWindowsEachHoldAnInspectorOfTheSameRegion) {
  sim::LogicProOptions options;
  options.tracksWindows = 2;
  launch(options);
  auto all = windows(app);
  ASSERT_EQ(all.size(), 2u);
  std::vector<Element> gains;
  // The gain elements of both windows are collected first, so that the write through one can be
  // checked through the other.
  for (const Element& window : all) {
    EXPECT_TRUE(text(window, "AXTitle").ends_with("- Tracks"));
    auto inspector = inspectorGroup(window, "Inspector");
    ASSERT_TRUE(inspector);
    auto tile = regionTile(*inspector, "Region:");
    ASSERT_TRUE(tile);
    auto gain = rowValue(rows(*tile), "Gain:");
    ASSERT_TRUE(gain);
    gains.push_back(*gain);
  }
  EXPECT_EQ(attribute(all[0], "AXMain"), ax::Value::boolean(true));
  EXPECT_EQ(attribute(all[1], "AXMain"), ax::Value::boolean(false));
  // The write goes through the second window and the read through the first. Both showing -60
  // (-6.0 dB) proves that they share one region and keep no copy of their own.
  EXPECT_EQ(write(gains[1], -60), ax::kAXErrorSuccess);
  EXPECT_EQ(number(gains[0]), -60);
}

TEST_F(LogicProVariants, AFloatingInspectorShowsTheRegionLabelAndRows) {
  sim::LogicProOptions options;
  options.inspectorShown = false;
  options.floatingInspector = true;
  options.region.fadeOut = 20;
  launch(options);
  // The list is searched by role across the windows, so the test does not depend on where the
  // floating window stands in their order.
  std::optional<Element> list;
  for (const Element& window : windows(app))
    for (const Element& child : childrenWithRole(window, "AXList")) list = child;
  ASSERT_TRUE(list);
  auto tile = children(*list).at(0);
  auto parts = children(tile);
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(text(parts[2], "AXValue"), "Region:");
  // The rows hang directly under the first part here, one level higher than in the docked tile
  // with its scroll area and group. That is why rows() is not used.
  auto fadeOut = rowValue(children(parts[0]), "Fade Out");
  ASSERT_TRUE(fadeOut);
  EXPECT_EQ(write(*fadeOut, 100), ax::kAXErrorSuccess);
  EXPECT_EQ(logic->region().fadeOut, 100);
  EXPECT_FALSE(inspectorGroup(windows(app).at(0), "Inspector"));
}

TEST_F(LogicProVariants, WithoutATracksWindowOnlyTheMixerIsThere) {
  sim::LogicProOptions options;
  options.tracksWindows = 0;
  options.mixerWindow = true;
  launch(options);
  auto all = windows(app);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(text(all[0], "AXTitle"), "Untitled - Mixer");
}

TEST_F(LogicProVariants, AMenuBarWithTooFewItemsHasNoViewMenu) {
  sim::LogicProOptions options;
  options.menuBarItems = 3;
  launch(options);
  auto bars = childrenWithRole(app, "AXMenuBar");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(children(bars[0]).size(), 3u);
  // The helper skips a menu bar with fewer than nine items, so with three it returns no element
  // instead of reading past the end.
  EXPECT_FALSE(inspectorMenuItem(app));
}

TEST_F(LogicProVariants, AFailingPartAnswersItsCodeAlsoAfterARebuild) {
  sim::LogicProOptions options;
  // A failure names a part, a call and the code to answer with. Other calls on the same part still
  // work, as finding the gain row below shows.
  options.failures = {
      {sim::Part::gainValue, ax::Call::setAttributeValue, ax::kAXErrorFailure},
      {sim::Part::lowerPaneTriangle, ax::Call::performAction, ax::kAXErrorCannotComplete}};
  launch(options);
  auto gain = rowValue(englishRows(), "Gain:");
  ASSERT_TRUE(gain);
  EXPECT_EQ(write(*gain, 10), ax::kAXErrorFailure);
  // A call set to fail must have no effect: the gain stays at 0 and, after the failed press, the
  // lower pane stays expanded. This differs from the pop-up, which reports an error and still
  // opens.
  EXPECT_EQ(logic->region().gainTenths, 0);
  EXPECT_EQ(press(*lowerPaneTriangle(englishRows())), ax::kAXErrorCannotComplete);
  EXPECT_TRUE(logic->lowerPaneExpanded());

  // The two presses hide and show the Inspector. The gain element found afterwards must fail too,
  // so a failure belongs to the part and has to outlast the elements that existed at launch.
  ASSERT_EQ(press(*inspectorMenuItem(app)), ax::kAXErrorSuccess);
  ASSERT_EQ(press(*inspectorMenuItem(app)), ax::kAXErrorSuccess);
  EXPECT_EQ(write(*rowValue(englishRows(), "Gain:"), 10), ax::kAXErrorFailure);
}

TEST_F(LogicProVariants, RowsShowTheRegionsKindAndModes) {
  struct Case {
    const char* name;
    sim::LogicProOptions options;
    const char* label;    // of the gain row
    const char* fadeIn;   // the fade-in pop-up
    const char* fadeOut;  // the fade-out pop-up
    // Holds the type as well as the content, because the comparison is between whole values: the
    // plain display gives a number, the other two displays give text.
    ax::Value gainShown;
  };
  // Each variant starts from the defaults and changes only what its case is about, so a failure
  // points at that setting.
  sim::LogicProOptions alternate, speed, digits, unit;
  alternate.alternateTexts = true;
  speed.region.speedUp = true;
  speed.region.slowDown = true;
  digits.gainDisplay = sim::GainDisplay::digits;
  digits.region.gainTenths = 15;
  unit.gainDisplay = sim::GainDisplay::withUnit;
  // With the unit, the tenths are turned into decibels: -35 shows as "-3.5 dB". The digits display
  // shows the tenths as they are, so 15 is "15" and not "1.5".
  unit.region.gainTenths = -35;
  const Case cases[] = {
      {"alternate", alternate, "Gain:", "Fade-In", "Fade-Out", ax::Value::number(0)},
      {"speed", speed, "Gain:", "Speed Up", "Slow Down", ax::Value::number(0)},
      {"digits", digits, "Gain:", "Fade In", "Fade Out", ax::Value::text("15")},
      {"unit", unit, "Gain:", "Fade In", "Fade Out", ax::Value::text("-3.5 dB")},
  };
  for (const Case& c : cases) {
    // The launch replaces both logic and app, so the rows must be fetched again in each round and
    // elements from the round before must not be used.
    launch(c.options);
    auto found = englishRows();
    auto gain = rowValue(found, c.label);
    ASSERT_TRUE(gain) << c.name;
    EXPECT_EQ(attribute(*gain, "AXValue"), c.gainShown) << c.name;
    EXPECT_TRUE(rowValue(found, c.fadeIn)) << c.name;
    EXPECT_TRUE(rowValue(found, c.fadeOut)) << c.name;
  }
}

TEST_F(LogicProVariants, AMidiRegionHasItsOwnRowsAndNoFades) {
  sim::LogicProOptions options;
  options.midiRegion = true;
  options.region.velocity = 12;
  // A fade is set on purpose, so that the exact row list below also proves that a MIDI region does
  // not show it.
  options.region.fadeIn = 30;
  for (bool alternate : {false, true}) {
    options.alternateTexts = alternate;
    launch(options);
    std::vector<std::string> labels;
    for (const Element& row : englishRows()) {
      auto parts = children(row);
      // Rows without children are left out, as they have no label to read. The order of the rest
      // matters, because ElementsAre checks position and count.
      if (!parts.empty()) labels.push_back(text(parts[0], "AXValue"));
    }
    const char* velocity = alternate ? "Velocity Offset:" : "Velocity:";
    // The "More" row's first child is the group holding its triangle.
    EXPECT_THAT(labels, ::testing::ElementsAre("Quantize:", "Transpose:", velocity, "<none>",
                                               "Delay:", "Dynamics:"));
    auto gain = rowValue(englishRows(), velocity);
    ASSERT_TRUE(gain);
    EXPECT_EQ(number(*gain), 12);
  }
  // A MIDI region's velocity offset stays within -99...99.
  EXPECT_EQ(write(*rowValue(englishRows(), "Velocity Offset:"), 300), ax::kAXErrorSuccess);
  // The loop ends with the alternate texts switched on, which is why the row is looked up as
  // "Velocity Offset:". The written 300 is reported as a success and stored as 99.
  EXPECT_EQ(logic->region().velocity, 99);
}

TEST_F(LogicProVariants, AnotherApplicationInFrontTakesThePointerAndTheFront) {
  launch();
  // The second application has to be launched after Logic Pro, since the test expects the newcomer
  // to take the front and the place under the pointer.
  auto other = sim::OtherApplication::launch();
  EXPECT_FALSE(
      platform::appkit::RunningApplication::withProcessIdentifier(logic->pid())->isActive());
  platform::appkit::Point mouse = platform::appkit::mouseLocation();
  Element hit;
  ASSERT_EQ(ax::copyElementAtPosition(ax::createSystemWide(), static_cast<float>(mouse.x),
                                      static_cast<float>(1080 - mouse.y), hit),
            ax::kAXErrorSuccess);
  EXPECT_EQ(hit.pid(), other->pid());
  other->quit();
  // Logic Pro is brought forward explicitly. The test makes no claim about which application is in
  // front right after the other one quits.
  logic->activate();
  EXPECT_TRUE(
      platform::appkit::RunningApplication::withProcessIdentifier(logic->pid())->isActive());
}

}  // namespace

namespace {

using namespace simtest;

// The texts a MIDI region, the other pop-up values and the alternatives
// show, again as code points.
struct MoreTexts {
  sim::Language language;
  // The mute text is compared with a checkbox description, the other fields with labels from the
  // tile and its rows.
  std::u32string velocity, velocityOther, speedUp, fadeOut, slowDown, mute;
  std::u32string gainOther, regionOther, curveOther;  // empty: no alternative
};

// Matches are exact here as well: the Japanese alternatives for gain, region and curve differ from
// the texts in kLanguages only by a trailing 0x20, and one velocity text contains the line break
// 0x0A. The \U escapes take exactly eight digits, so the letters that follow, as in "calage",
// cannot be read as part of the number, which \x would allow.
const MoreTexts kMoreTexts[] = {
    {sim::Language::english, U"Velocity:", U"Velocity Offset:", U"Speed Up", U"Fade Out",
     U"Slow Down", U"Mute", U"", U"", U""},
    {sim::Language::french,
     {0x56, 0xE9, 0x6C, 0x6F, 0x63, 0x69, 0x74, 0xE9, 0xA0, 0x20, 0x3A},
     U"D\U000000E9calage de la v\U000000E9locit\U000000E9 :",
     U"Acc\U000000E9l\U000000E9rer",
     U"Fondu sortant",
     U"Ralentir",
     {0x4D, 0x75, 0x65, 0x74, 0xA0},
     U"",
     U"",
     U""},
    {sim::Language::german, U"Velocity:", U"Velocity-Versatz:", U"Beschleunigen", U"Fade-Out",
     U"Verlangsamen", U"Mute", U"", U"", U""},
    {sim::Language::spanish, U"Velocidad:", U"Desplaz. de velocidad:", U"Acelerar",
     U"Fundido salida", U"Desacelerar", U"Silenciar", U"", U"", U""},
    {sim::Language::japanese,
     {0x30D9, 0x30ED, 0x30B7, 0x30C6, 0x30A3, 0x3A},
     {0x30D9, 0x30ED, 0x30B7, 0x30C6, 0x30A3, 0x0A, 0x30AA, 0x30D5, 0x30BB, 0x30C3, 0x30C8, 0x3A},
     {0x901F, 0x5EA6, 0x30A2, 0x30C3, 0x30D7},
     {0x30D5, 0x30A7, 0x30FC, 0x30C9, 0x30A2, 0x30A6, 0x30C8},
     {0x901F, 0x5EA6, 0x30C0, 0x30A6, 0x30F3},
     U"Mute",
     {0x30B2, 0x30A4, 0x30F3, 0x3A, 0x20},
     {0x30EA, 0x30FC, 0x30B8, 0x30E7, 0x30F3, 0x3A, 0x20},
     {0x30AB, 0x30FC, 0x30D6, 0x3A, 0x20}},
    {sim::Language::chinese,
     {0x529B, 0x5EA6, 0xFF1A},
     {0x529B, 0x5EA6, 0x504F, 0x79FB, 0xFF1A},
     {0x52A0, 0x901F},
     {0x6E10, 0x5F31},
     {0x51CF, 0x901F},
     U"Mute",
     U"",
     U"",
     U""},
    {sim::Language::korean,
     {0xBCA8, 0xB85C, 0xC2DC, 0xD2F0, 0x3A},
     {0xBCA8, 0xB85C, 0xC2DC, 0xD2F0, 0x20, 0xC624, 0xD504, 0xC14B, 0x3A},
     {0xC18D, 0xB3C4, 0x20, 0xB192, 0xC774, 0xAE30},
     {0xD398, 0xC774, 0xB4DC, 0x20, 0xC544, 0xC6C3},
     {0xC18D, 0xB3C4, 0x20, 0xB0AE, 0xCD94, 0xAE30},
     U"Mute",
     U"",
     U"",
     U""},
};

void PrintTo(const MoreTexts& c, std::ostream* os) {
  *os << sim::languageName(c.language);
}

class LogicProOtherTexts : public DesktopFixture, public ::testing::WithParamInterface<MoreTexts> {
 protected:
  // Labels of the rows (first children) and the mute checkbox's description.
  std::vector<std::string> labelsWith(sim::LogicProOptions options) {
    // The options are a copy, so setting the language leaves the caller's object unchanged and it
    // can be adjusted and passed again.
    options.language = GetParam().language;
    launch(options);
    std::vector<std::string> labels;
    auto window = windows(app).at(0);
    // The groups are all searched instead of looking for the Inspector by its description, because
    // that text changes with the language. The result may hold labels of other tiles too, so
    // callers test with Contains and not for an exact list.
    for (const Element& group : childrenWithRole(window, "AXGroup")) {
      for (const Element& tile : tiles(group)) {
        for (const Element& part : children(tile)) {
          // These are texts placed directly in the tile, such as the region label. The labels of
          // the rows are added separately below.
          if (role(part) == "AXStaticText") labels.push_back(text(part, "AXValue"));
        }
        for (const Element& row : rows(tile))
          labels.push_back(text(children(row).at(0), "AXValue"));
      }
    }
    return labels;
  }
};

TEST_P(LogicProOtherTexts, MidiRegionsPopUpValuesAndAlternativesShowTheLanguagesTexts) {
  const MoreTexts& c = GetParam();
  using ::testing::Contains;
  sim::LogicProOptions midi;
  midi.midiRegion = true;
  // Each labelsWith() call launches again and replaces app, so elements from an earlier call must
  // not be mixed with later ones.
  EXPECT_THAT(labelsWith(midi), Contains(utf8(c.velocity)));
  sim::LogicProOptions modes;
  modes.region.speedUp = true;
  modes.region.slowDown = true;
  auto labels = labelsWith(modes);
  EXPECT_THAT(labels, Contains(utf8(c.speedUp)));
  EXPECT_THAT(labels, Contains(utf8(c.slowDown)));

  sim::LogicProOptions alternate;
  alternate.alternateTexts = true;
  labels = labelsWith(alternate);
  // An empty text means that the language has no alternative and is skipped, since searching for
  // an empty label would fail.
  for (const std::u32string* other : {&c.gainOther, &c.regionOther, &c.curveOther}) {
    if (!other->empty()) {
      EXPECT_THAT(labels, Contains(utf8(*other)));
    }
  }
  // The alternate texts are still switched on from above, so this launch combines them with a MIDI
  // region.
  alternate.midiRegion = true;
  EXPECT_THAT(labelsWith(alternate), Contains(utf8(c.velocityOther)));
  EXPECT_THAT(labelsWith({}), Contains(utf8(c.fadeOut)));

  // The mute checkbox of the first track.
  std::vector<std::string> descriptions;
  // The lambda calls itself, so it needs a named std::function captured by reference. It visits an
  // element before its children, which makes the first description collected the first checkbox in
  // tree order.
  std::function<void(const Element&)> walk = [&](const Element& e) {
    if (role(e) == "AXCheckBox") descriptions.push_back(text(e, "AXDescription"));
    for (const Element& child : children(e)) walk(child);
  };
  // This walks the launch made last, the one with default options and this language, so the check
  // depends on its place after the labelsWith() calls.
  walk(windows(app).at(0));
  // Stops the test when no checkbox was found, because front() on an empty vector is undefined.
  ASSERT_FALSE(descriptions.empty());
  EXPECT_EQ(descriptions.front(), utf8(c.mute));
}

INSTANTIATE_TEST_SUITE_P(AllSeven, LogicProOtherTexts, ::testing::ValuesIn(kMoreTexts),
                         [](const auto& info) {
                           return std::string(sim::languageName(info.param.language));
                         });

}  // namespace
