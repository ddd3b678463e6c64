// Builds the simulated Logic Pro's element tree from its state.
#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include "platform/appkit/Screen.h"
#include "sim/LogicProModel.h"

namespace sim {

namespace ax = platform::ax;
using ax::Value;

namespace {

// Layout sizes, which add up from the top of the screen: on one 1080 high the first Tracks window
// starts at 25, its title bar ends at 47 and its control bar at 97, leaving 983 for the body.
constexpr double kMenuBarHeight = 25;
constexpr double kTitleBarHeight = 22;
constexpr double kControlBarHeight = 50;
constexpr double kInspectorWidth = 300;
constexpr double kRowHeight = 22;
// Label and value stand side by side in a row, so their sum (290) has to stay within
// kInspectorWidth (300).
constexpr double kLabelWidth = 110;
constexpr double kValueWidth = 180;
constexpr double kTrackHeight = 60;
constexpr double kTrackHeaderWidth = 250;
constexpr double kScrollBarWidth = 15;

ax::Store& store() {
  return ax::store();
}

// Where the press handlers reach the model: never keeping it alive, and
// answering as a gone process would once it quit.
template <typename Work>
ax::ActionHandler pressHandler(std::weak_ptr<LogicPro::Model> weak, Work work) {
  // The locked pointer holds the model until the work returns, so it cannot be freed midway. The
  // pressed element is dropped here; a handler that needs it, like the type pop-up's, is written
  // out by hand.
  return [weak, work](const ax::Element&) -> ax::AXErrorCode {
    auto model = weak.lock();
    return model ? work(*model) : ax::kAXErrorInvalidUIElement;
  };
}

}  // namespace

// Only copies the starting state; no element is made here, because the builders call
// weak_from_this, which gives an empty pointer until a shared_ptr owns the model. The initializers
// read this->options since the parameter has been moved from, which relies on `options` being
// declared before the members that use it. A track count below 1 becomes 1, so there is a first
// track to read and press.
LogicPro::Model::Model(LogicProOptions options)
    : options(std::move(options)),
      texts(logicProTexts(this->options.language)),
      regions{this->options.region, this->options.secondRegion, this->options.floatingRegion},
      tracks(static_cast<size_t>(std::max(this->options.tracks, 1))),
      scroll(this->options.tracksScrollPosition),
      inspectorShown(this->options.inspectorShown),
      regionTileOpen(this->options.regionTileOpen),
      lowerPaneExpanded(this->options.lowerPaneExpanded) {}

ax::Value LogicPro::Model::text(std::string_view text) const {
  std::string shown(text);
  if (options.decomposedTexts) {
    utf8proc_uint8_t* decomposed =
        utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(shown.c_str()));
    // utf8proc returns null when it cannot decompose the text, for instance on invalid UTF-8; the
    // text is then shown as it came.
    if (decomposed) {
      shown = reinterpret_cast<const char*>(decomposed);
      // The buffer was allocated by utf8proc with malloc and belongs to the caller, so it goes
      // back through free once copied.
      std::free(decomposed);
    }
  }
  return Value::text(std::move(shown));
}

// The attributes come by value because they are rewritten and extended before the element is
// created.
ax::Element LogicPro::Model::make(const Element& parent, const std::string& role,
                                  std::optional<Rect> frame, Attributes attributes) {
  // Each text attribute goes through text() here, so callers pass plain texts and need not think
  // of decomposition.
  for (auto& [name, value] : attributes) {
    if (const std::string* shown = value.asText()) value = text(*shown);
  }
  // Null while the menu bars are built, so their elements get no top-level window; set while a
  // window's contents are built.
  if (!topLevel_.isNull())
    attributes.emplace_back("AXTopLevelUIElement", Value::element(topLevel_));
  Element element = store().createElement(parent, role, attributes);
  // Without a frame the element starts with none: menus stay that way, while holders of rows get
  // theirs once the height of the rows is known.
  if (frame) store().setFrame(element, *frame);
  return element;
}

// Records which piece of state the element displays. Several elements may show the same piece,
// such as the gain in two Inspectors, and each has an entry of its own.
void LogicPro::Model::show(const Element& element, Shows what, int track, InspectorPlace place) {
  shown_.push_back({element, what, track, place});
}

// One part can gather several elements: with two Tracks windows and a floating Inspector,
// gainValue holds up to three, and an injected failure hits them all.
void LogicPro::Model::part(Part which, const Element& element) {
  parts_[which].push_back(element);
}

// Must run after the whole tree is built, since it reads parts_ as it stands at that moment.
void LogicPro::Model::applyFailures() {
  // The old rules name elements of the previous tree; removing them by id keeps them from piling
  // up with each rebuild.
  for (uint64_t id : failureRules_) store().removeFailure(id);
  failureRules_.clear();
  for (const PartFailure& failure : options.failures) {
    // A part that is not on show has an empty list and gets no rule. A failure for fadeInValue
    // thus starts to apply when the lower pane is expanded and the contents are rebuilt.
    for (const Element& element : parts_[failure.part]) {
      failureRules_.push_back(store().injectFailure(failure.call, failure.code, element));
    }
  }
}

// Builds in order of dependence: the process gives the application element, the menu bar and
// windows hang below it, and the contents come last because they need the finished window list.
// The model must already be owned by a shared_ptr.
void LogicPro::Model::buildAll() {
  auto screens = platform::appkit::Screen::screens();
  // With no screen attached, a size of 1920 by 1080 is assumed so that the frames still make
  // sense.
  double width = screens.empty() ? 1920 : screens.front().frame().size.width;
  double height = screens.empty() ? 1080 : screens.front().frame().size.height;

  application = store().addProcess(options.pid);
  store().setAttribute(application, "AXTitle", Value::text(LogicPro::processName));
  store().setResponseDelay(options.pid, options.responseDelay);
  buildMenuBar();

  // Back to front, so the first Tracks window ends up in front of the others
  // and the floating Inspector in front of all.
  auto addWindow = [&](Window::Kind kind, Rect frame, std::string title, bool main,
                       const char* subrole) {
    // Created straight through the store rather than by make, so the title has to be passed
    // through text() here.
    Element element = store().createElement(application, "AXWindow",
                                            Attributes{{"AXTitle", text(title)},
                                                       {"AXSubrole", Value::text(subrole)},
                                                       {"AXMain", Value::boolean(main)},
                                                       {"AXMinimized", Value::boolean(false)}});
    store().setFrame(element, frame);
    // A window is its own top-level element; this needs its handle, so it cannot be among the
    // attributes above.
    store().setAttribute(element, "AXTopLevelUIElement", Value::element(element));
    windows.push_back({kind, element, frame});
  };
  std::string project = "Untitled";
  std::string_view tracksWord = texts.tracksSuffix;
  // Leaves the bare word: "- Pistes" gives "Pistes" and the title "Untitled - Pistes". A suffix
  // without the dash is kept whole, and the title still ends in it.
  if (tracksWord.starts_with("- ")) tracksWord.remove_prefix(2);
  std::string tracksTitle = options.tracksTitleWithoutDash
                                ? fmt::format("{} {}", project, tracksWord)
                                : fmt::format("{} - {}", project, tracksWord);
  // InspectorPlace knows just two Tracks windows, so a larger count is cut to 2 and a negative one
  // to 0.
  int tracksWindows = std::clamp(options.tracksWindows, 0, 2);
  for (int i = 0; i < tracksWindows; ++i) {
    // The second window is shifted by 40 both ways and shrunk by as much, so it still ends at the
    // screen's edges: on 1920 by 1080 it is at (40, 65) and 1880 by 1015 in size.
    double inset = 40.0 * i;
    addWindow(Window::Kind::tracks,
              {inset, kMenuBarHeight + inset, width - inset, height - kMenuBarHeight - inset},
              tracksTitle, i == 0, "AXStandardWindow");
  }
  if (options.mixerWindow) {
    // The mixer is the main window only when there is no Tracks window to be it.
    addWindow(Window::Kind::mixer, {100, 100, 800, 500}, project + " - Mixer", tracksWindows == 0,
              "AXStandardWindow");
  }
  if (options.floatingInspector) {
    addWindow(Window::Kind::floatingInspector, {width - 320, 120, 300, 600},
              std::string(texts.inspector), false, "AXFloatingWindow");
  }
  // Front to back: floating Inspector, first Tracks window, the others.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // Walking the list in reverse brings the first Tracks window forward last, above the second
    // one and the mixer. The floating Inspector waits for the next loop, which puts it above that
    // again.
    if (it->kind != Window::Kind::floatingInspector) store().orderFront(it->element);
  }
  for (const Window& window : windows) {
    if (window.kind == Window::Kind::floatingInspector) store().orderFront(window.element);
  }
  rebuildContents();
}

// Runs before any window exists and is not repeated by rebuildContents, so viewMenuItem stays the
// same element when the Inspector is shown or hidden.
void LogicPro::Model::buildMenuBar() {
  std::weak_ptr<Model> weak = weak_from_this();
  // The order matters, since clients find menus by position: File is at index 2 and View at index
  // 8.
  const std::string titles[] = {
      "Apple",
      LogicPro::processName,
      std::string(texts.fileMenu),
      std::string(texts.editMenu),
      "Track",
      "Navigate",
      "Record",
      "Mix",
      std::string(texts.viewMenu),
      std::string(texts.windowMenu),
      "1",
      std::string(texts.helpMenu),
  };
  auto screens = platform::appkit::Screen::screens();
  double width = screens.empty() ? 1920 : screens.front().frame().size.width;
  menuBar = make(application, "AXMenuBar", Rect{0, 0, width, kMenuBarHeight});
  // The upper bound is the length of `titles`; a larger count would read past its end.
  int count = std::clamp(options.menuBarItems, 0, 12);
  double x = 10;
  for (int i = 0; i < count; ++i) {
    // A rough width from the number of bytes: "File" gives 12 * 4 + 20 = 68, and the next title
    // starts there.
    double w = 12.0 * static_cast<double>(titles[i].size()) + 20;
    Element item = make(menuBar, "AXMenuBarItem", Rect{x, 0, w, kMenuBarHeight},
                        {{"AXTitle", Value::text(titles[i])}});
    x += w;
    Element menu = make(item, "AXMenu", std::nullopt);
    // With fewer than nine items the loop never gets to View, and viewMenuItem stays null;
    // rebuildContents tests for that.
    if (i != 8) continue;
    // View: the Inspector's item is the second.
    make(menu, "AXMenuItem", std::nullopt, {{"AXTitle", Value::text("Control Bar")}});
    // Made second on purpose, after "Control Bar", because its place in the menu is part of what
    // clients rely on.
    viewMenuItem = make(menu, "AXMenuItem", std::nullopt,
                        {{"AXTitle", Value::text(std::string(texts.inspector))}});
    store().addAction(viewMenuItem, "AXPress", "press",
                      pressHandler(weak, [](Model& m) { return m.toggleInspector(); }));
    make(menu, "AXMenuItem", std::nullopt, {{"AXTitle", Value::text("Toolbar")}});
  }
  // Added after the main menu bar, so that one stays the application's first.
  if (!options.extrasMenuBar) return;
  // The menu extras: a menu bar of its own at the right end of the screen.
  Element extras = make(application, "AXMenuBar", Rect{width - 60, 0, 60, kMenuBarHeight});
  for (int i = 0; i < 2; ++i) {
    // Two items of 30 fill the bar of 60: on a screen 1920 wide they start at 1860 and 1890.
    Element item = make(extras, "AXMenuBarItem", Rect{width - 60 + 30.0 * i, 0, 30, kMenuBarHeight},
                        {{"AXTitle", Value::text(i == 0 ? "Metronome" : "Tuner")}});
    make(item, "AXMenu", std::nullopt);
  }
}

// The records are emptied before anything is built, as their handles belong to elements about to
// be removed. The windows themselves stay, so their handles, frames and order on screen survive a
// change of shape.
void LogicPro::Model::rebuildContents() {
  shown_.clear();
  parts_.clear();
  // Forgets an open fade type menu, as the pop-up it belonged to is about to be replaced.
  openMenu = {};
  // The menu item outlives the rebuild but its records were just cleared, so it is entered again.
  if (!viewMenuItem.isNull()) {
    show(viewMenuItem, Shows::inspectorMark);
    part(Part::viewMenuItem, viewMenuItem);
  }
  int tracksWindowsBuilt = 0;
  for (const Window& window : windows) {
    store().removeChildren(window.element);
    // Also the value the mixer gets, where it is not used.
    InspectorPlace place = InspectorPlace::floating;
    if (window.kind == Window::Kind::tracks) {
      // Counts Tracks windows only, in the order of the list, so the first one built gets
      // firstTracksWindow.
      place = tracksWindowsBuilt++ == 0 ? InspectorPlace::firstTracksWindow
                                        : InspectorPlace::secondTracksWindow;
    }
    buildWindowContents(window, place);
  }
  // Failures need the complete parts_. The refresh comes last because sliders, pop-ups, triangles
  // and checkboxes that show state were created without a value and wait in shown_ for it.
  applyFailures();
  refresh();
}

void LogicPro::Model::buildWindowContents(const Window& window, InspectorPlace place) {
  // From here until the reset below, make marks each new element as belonging to this window.
  topLevel_ = window.element;
  switch (window.kind) {
    case Window::Kind::tracks:
      buildTracksWindow(window, place);
      break;
    case Window::Kind::mixer:
      make(window.element, "AXGroup",
           Rect{window.frame.x, window.frame.y + kTitleBarHeight, window.frame.width,
                window.frame.height - kTitleBarHeight},
           {{"AXDescription", Value::text("Mixer")}});
      break;
    case Window::Kind::floatingInspector:
      buildFloatingInspector(window);
      break;
  }
  // Cleared so that an element made later outside a window is not marked with this one.
  topLevel_ = {};
}

void LogicPro::Model::buildTracksWindow(const Window& window, InspectorPlace place) {
  part(Part::tracksWindow, window.element);
  const Rect& f = window.frame;
  double top = f.y + kTitleBarHeight;
  make(window.element, "AXGroup", Rect{f.x, top, f.width, kControlBarHeight},
       {{"AXDescription", Value::text("Control Bar")}});
  // What is left below the title and control bars: the window's height less 72.
  Rect body{f.x, top + kControlBarHeight, f.width, f.y + f.height - top - kControlBarHeight};
  double mainX = body.x;
  // Hidden means absent from the tree, not just invisible: the main area is then the window's
  // second group instead of its third and starts at the left edge.
  if (inspectorShown) {
    Rect area{body.x, body.y, kInspectorWidth, body.height};
    // The longer text still contains the language's word, so a search for the word finds it but an
    // exact comparison does not.
    std::string description = options.longInspectorDescription
                                  ? fmt::format("Region {} Area", texts.inspector)
                                  : std::string(texts.inspector);
    Element inspector =
        make(window.element, "AXGroup", area, {{"AXDescription", Value::text(description)}});
    part(Part::inspector, inspector);
    buildInspector(inspector, area, place);
    mainX += kInspectorWidth;
  }
  // Takes the rest of the width: in a window 1920 wide, 1620 beside the Inspector or all 1920
  // without it.
  Rect main{mainX, body.y, body.x + body.width - mainX, body.height};
  Element mainGroup = make(window.element, "AXGroup", main);
  make(mainGroup, "AXGroup", Rect{main.x, main.y, main.width, 28});
  buildTracksArea(mainGroup, Rect{main.x, main.y + 28, main.width, main.height - 28});
}

void LogicPro::Model::buildInspector(const Element& parent, const Rect& area,
                                     InspectorPlace place) {
  std::weak_ptr<Model> weak = weak_from_this();
  Element tiles = make(parent, "AXGroup", area);
  double x = area.x, y = area.y;

  // The Region tile: its header, and the rows below it while it is open.
  Element tile = make(tiles, "AXGroup", Rect{x, y, kInspectorWidth, kRowHeight});
  Element rowsArea;
  // Made before the triangle and texts only to be the tile's first child; its contents follow
  // later. When the tile is closed it is missing, and the triangle comes first.
  if (regionTileOpen) rowsArea = make(tile, "AXScrollArea", std::nullopt);
  if (options.regionTileTriangle) {
    Element triangle = make(tile, "AXDisclosureTriangle", Rect{x + 4, y + 4, 14, 14});
    // No place is captured, because whether the tile is open is one flag shared by all Inspectors,
    // unlike the region they show.
    store().addAction(triangle, "AXPress", "press",
                      pressHandler(weak, [](Model& m) { return m.toggleRegionTile(); }));
    show(triangle, Shows::regionTriangle);
    part(Part::regionTileTriangle, triangle);
  } else {
    // The image takes the triangle's position among the children, so the two texts after it keep
    // theirs. It has no press action.
    make(tile, "AXImage", Rect{x + 4, y + 4, 14, 14}, {{"AXDescription", Value::text("Region")}});
  }
  make(tile, "AXStaticText", Rect{x + 20, y, 80, kRowHeight},
       {{"AXValue", Value::text(std::string(texts.region.pick(options.alternateTexts)))}});
  make(tile, "AXStaticText", Rect{x + 100, y, 190, kRowHeight},
       {{"AXValue", Value::text(options.midiRegion ? "Inst 1" : "Audio 1")}});
  double tileHeight = kRowHeight;
  if (regionTileOpen) {
    Element holder = make(rowsArea, "AXGroup", std::nullopt);
    double rowsHeight = buildRows(holder, x, y + kRowHeight, place);
    Rect rowsFrame{x, y + kRowHeight, kInspectorWidth, rowsHeight};
    // The scroll area and its group share one frame, exactly as high as the rows.
    store().setFrame(rowsArea, rowsFrame);
    store().setFrame(holder, rowsFrame);
    tileHeight += rowsHeight;
  }
  store().setFrame(tile, Rect{x, y, kInspectorWidth, tileHeight});

  // The Track tile, collapsed.
  y += tileHeight;
  // Its triangle has a fixed value of 0, no press action and no entry in shown_, so this tile
  // never opens.
  Element trackTile = make(tiles, "AXGroup", Rect{x, y, kInspectorWidth, kRowHeight});
  make(trackTile, "AXDisclosureTriangle", Rect{x + 4, y + 4, 14, 14},
       {{"AXValue", Value::number(0)}});
  make(trackTile, "AXStaticText", Rect{x + 20, y, 270, kRowHeight},
       {{"AXValue", Value::text(options.midiRegion ? "Inst 1" : "Audio 1")}});
}

// Lays out rows by moving y down one row at a time. An audio region takes 2 rows (44) with the
// lower pane collapsed and 7 (154) expanded; a MIDI region takes 4 (88) or 6 (132).
double LogicPro::Model::buildRows(const Element& holder, double x, double y,
                                  InspectorPlace place) {
  std::weak_ptr<Model> weak = weak_from_this();
  double top = y;
  // This and the lambdas below read y at the time of the call, so all elements of a row must be
  // made before y moves on.
  auto row = [&]() {
    Element r = make(holder, "AXGroup", Rect{x, y, kInspectorWidth, kRowHeight});
    return r;
  };
  auto labelRect = [&] { return Rect{x, y, kLabelWidth, kRowHeight}; };
  auto valueRect = [&] { return Rect{x + kLabelWidth, y, kValueWidth, kRowHeight}; };
  // Moves y to the next row, so it has to come last in its row, after the label.
  auto valueElement = [&](const Element& r, Shows what, Part which) {
    Element value = make(r, "AXSlider", valueRect());
    // The place is captured so that a write reaches the region of the Inspector it was made in.
    // The weak pointer avoids the store keeping the model alive through its handlers.
    store().setWriteHandler(value, "AXValue",
                            [weak, what, place](const ax::Element& e, const std::string&,
                                                const Value& v) -> ax::AXErrorCode {
                              auto model = weak.lock();
                              return model ? model->write(what, place, e, v)
                                           : ax::kAXErrorInvalidUIElement;
                            });
    show(value, what, 0, place);
    part(which, value);
    y += kRowHeight;
    return value;
  };
  auto textLabel = [&](const Element& r, std::string_view label) {
    return make(r, "AXTextField", labelRect(), {{"AXValue", Value::text(std::string(label))}});
  };
  // A row of a MIDI region that nothing here changes: a label and a value.
  auto fixedRow = [&](std::string_view label, const char* role, Value value) {
    Element r = row();
    textLabel(r, label);
    make(r, role, valueRect(), {{"AXValue", std::move(value)}});
    y += kRowHeight;
  };

  // Upper part: always shown.
  if (options.midiRegion) {
    fixedRow("Quantize:", "AXPopUpButton", Value::text("Off"));
    fixedRow("Transpose:", "AXSlider", Value::number(0));
  }
  Element gainRow = row();
  // A MIDI region keeps the same row with another label; its value element is still registered as
  // Shows::gain and Part::gainValue.
  textLabel(gainRow, (options.midiRegion ? texts.velocity : texts.gain).pick(options.alternateTexts));
  valueElement(gainRow, Shows::gain, Part::gainValue);

  Element moreRow = row();
  // A group inside the row's group, so the triangle lies one level deeper than the values of the
  // other rows.
  Element more = make(moreRow, "AXGroup", Rect{x, y, kInspectorWidth, kRowHeight});
  Element triangle = make(more, "AXDisclosureTriangle", Rect{x + 4, y + 4, 14, 14});
  store().addAction(triangle, "AXPress", "press",
                    pressHandler(weak, [](Model& m) { return m.toggleLowerPane(); }));
  show(triangle, Shows::lowerPaneTriangle);
  part(Part::lowerPaneTriangle, triangle);
  make(more, "AXStaticText", Rect{x + 20, y, 270, kRowHeight}, {{"AXValue", Value::text("More")}});
  // This row has no value element to advance y, so it is done by hand.
  y += kRowHeight;
  // Collapsed, the lower rows are not in the tree at all, and their parts have no elements until
  // the next rebuild.
  if (!lowerPaneExpanded) return y - top;

  // Lower part.
  if (options.midiRegion) {
    fixedRow("Delay:", "AXSlider", Value::number(0));
    fixedRow("Dynamics:", "AXPopUpButton", Value::text("100%"));
    return y - top;
  }
  // Leaves y alone, as the value element of the same row follows. These pop-ups display their mode
  // but have no press action.
  auto popUpLabel = [&](const Element& r, Shows what, Part which) {
    Element popUp = make(r, "AXPopUpButton", labelRect());
    show(popUp, what, 0, place);
    part(which, popUp);
  };
  // A curve row's value element is both its own part and one of "both curves".
  auto curveRow = [&](Shows what, Part label, Part value) {
    Element r = row();
    part(label, textLabel(r, texts.curve.pick(options.alternateTexts)));
    // valueElement registers the slider under curveValue and the outer call under its own part, so
    // a failure set for either one reaches it.
    part(value, valueElement(r, what, Part::curveValue));
  };
  Element fadeInRow = row();
  popUpLabel(fadeInRow, Shows::fadeInMode, Part::fadeInLabel);
  valueElement(fadeInRow, Shows::fadeIn, Part::fadeInValue);
  curveRow(Shows::fadeInCurve, Part::fadeInCurveLabel, Part::fadeInCurveValue);
  Element fadeOutRow = row();
  popUpLabel(fadeOutRow, Shows::fadeOutMode, Part::fadeOutLabel);
  valueElement(fadeOutRow, Shows::fadeOut, Part::fadeOutValue);
  curveRow(Shows::fadeOutCurve, Part::fadeOutCurveLabel, Part::fadeOutCurveValue);

  Element typeRow = row();
  textLabel(typeRow, texts.type.pick(options.alternateTexts));
  Element popUp = make(typeRow, "AXPopUpButton", valueRect());
  // Not made with pressHandler because the model needs the pop-up itself, to open the menu over
  // it, and the place whose region the choice will change.
  store().addAction(popUp, "AXPress", "press",
                    [weak, place](const ax::Element& e) -> ax::AXErrorCode {
                      auto model = weak.lock();
                      return model ? model->pressTypePopUp(e, place)
                                   : ax::kAXErrorInvalidUIElement;
                    });
  show(popUp, Shows::fadeType, 0, place);
  part(Part::typePopUp, popUp);
  y += kRowHeight;
  return y - top;
}

// The nesting and the order of children follow the path clients walk down to the checkboxes and
// scroll bars; an element added in between would shift their positions.
void LogicPro::Model::buildTracksArea(const Element& parent, const Rect& area) {
  std::weak_ptr<Model> weak = weak_from_this();
  std::string tracksWord(texts.tracksSuffix.starts_with("- ") ? texts.tracksSuffix.substr(2)
                                                              : texts.tracksSuffix);
  Element group = make(parent, "AXGroup", area, {{"AXDescription", Value::text(tracksWord)}});
  Element outer = make(group, "AXSplitGroup", area);
  // An empty split group of no height, there so that the lists are in the second one.
  make(outer, "AXSplitGroup", Rect{area.x, area.y, area.width, 0});
  make(outer, "AXSplitter", Rect{area.x, area.y, area.width, 1});
  Rect lists{area.x, area.y + 1, area.width, area.height - 1};
  Element inner = make(outer, "AXSplitGroup", lists);

  Rect headersFrame{lists.x, lists.y, kTrackHeaderWidth, lists.height};
  Element headers = make(inner, "AXScrollArea", headersFrame);
  Element headerList = make(headers, "AXGroup", headersFrame);
  for (size_t i = 0; i < tracks.size(); ++i) {
    // Tracks are stacked from the top of the list: the third starts 120 below it. The scroll
    // position does not enter into the frames.
    double ty = lists.y + kTrackHeight * static_cast<double>(i);
    int track = static_cast<int>(i);
    std::string name = fmt::format("{} {}", options.midiRegion ? "Inst" : "Audio", i + 1);
    Element header =
        make(headerList, "AXLayoutItem", Rect{lists.x, ty, kTrackHeaderWidth, kTrackHeight},
             {{"AXDescription", Value::text(name)}});
    make(header, "AXStaticText", Rect{lists.x + 5, ty + 5, 100, 20},
         {{"AXValue", Value::text(name)}});
    auto checkbox = [&](Shows what, std::string description, double dx, Part which) {
      Element box = make(header, "AXCheckBox", Rect{lists.x + dx, ty + 5, 20, 20},
                         {{"AXDescription", Value::text(std::move(description))}});
      // `what` and `track` are copied, since the handler outlives this loop, where they are
      // locals.
      store().addAction(box, "AXPress", "press", pressHandler(weak, [what, track](Model& m) {
                          return m.clickTrackCheckbox(what, track);
                        }));
      show(box, what, track);
      // Only the first track's boxes can be made to fail; all of them are shown and can be
      // pressed.
      if (track == 0) part(which, box);
    };
    checkbox(Shows::trackMute, std::string(texts.mute), 150, Part::muteCheckbox);
    checkbox(Shows::trackSolo, "Solo", 175, Part::soloCheckbox);
  }
  make(inner, "AXSplitter", Rect{lists.x + kTrackHeaderWidth, lists.y, 1, lists.height});

  // Starts after the headers and the splitter of width 1: for lists at x 300 and 1620 wide, at 551
  // with a width of 1369, ending at 1920.
  Rect regionsFrame{lists.x + kTrackHeaderWidth + 1, lists.y, lists.width - kTrackHeaderWidth - 1,
                    lists.height};
  Element regions = make(inner, "AXScrollArea", regionsFrame);
  Element content = make(regions, "AXGroup",
                         Rect{regionsFrame.x, regionsFrame.y, regionsFrame.width - kScrollBarWidth,
                              regionsFrame.height - kScrollBarWidth});
  make(content, "AXLayoutItem", Rect{regionsFrame.x + 10, regionsFrame.y + 5, 200, 50},
       {{"AXDescription", Value::text(options.midiRegion ? "Inst 1" : "Audio 1")},
        {"AXSelected", Value::boolean(true)}});
  // The horizontal bar is made first, which makes the vertical one below scroll bar 2.
  make(regions, "AXScrollBar",
       Rect{regionsFrame.x, regionsFrame.y + regionsFrame.height - kScrollBarWidth,
            regionsFrame.width - kScrollBarWidth, kScrollBarWidth},
       {{"AXOrientation", Value::text("AXHorizontalOrientation")}, {"AXValue", Value::number(0)}});
  Element vertical =
      make(regions, "AXScrollBar",
           Rect{regionsFrame.x + regionsFrame.width - kScrollBarWidth, regionsFrame.y,
                kScrollBarWidth, regionsFrame.height - kScrollBarWidth},
           {{"AXOrientation", Value::text("AXVerticalOrientation")}});
  store().setWriteHandler(
      vertical, "AXValue",
      [weak](const ax::Element& e, const std::string&, const Value& v) -> ax::AXErrorCode {
        auto model = weak.lock();
        // The scroll position is a single field of the model, so both Tracks windows pass the same
        // place here.
        return model ? model->write(Shows::scroll, InspectorPlace::firstTracksWindow, e, v)
                     : ax::kAXErrorInvalidUIElement;
      });
  // Unlike the horizontal bar, this one was created without a value; it gets the model's position
  // through shown_.
  show(vertical, Shows::scroll);
  part(Part::scrollBar, vertical);
}

// The same rows as in a Tracks window but in another nesting: the holder comes before the triangle
// and label, with no scroll area around it.
void LogicPro::Model::buildFloatingInspector(const Window& window) {
  std::weak_ptr<Model> weak = weak_from_this();
  const Rect& f = window.frame;
  Rect area{f.x, f.y + kTitleBarHeight, f.width, f.height - kTitleBarHeight};
  Element list = make(window.element, "AXList", area);
  Element tile = make(list, "AXGroup", area);
  // Made even when the tile is closed, so the triangle and label keep their positions; it is then
  // empty and has no frame.
  Element holder = make(tile, "AXGroup", std::nullopt);
  if (regionTileOpen) {
    // The first row is left free for the triangle and label, which are drawn above the rows though
    // they follow them in the tree.
    double height = buildRows(holder, area.x, area.y + kRowHeight, InspectorPlace::floating);
    store().setFrame(holder, Rect{area.x, area.y + kRowHeight, area.width, height});
  }
  Element triangle = make(tile, "AXDisclosureTriangle", Rect{area.x + 4, area.y + 4, 14, 14});
  // Toggles the same flag as the triangles in the Tracks windows, so opening or closing the tile
  // here does so there too.
  store().addAction(triangle, "AXPress", "press",
                    pressHandler(weak, [](Model& m) { return m.toggleRegionTile(); }));
  show(triangle, Shows::regionTriangle);
  part(Part::regionTileTriangle, triangle);
  make(tile, "AXStaticText", Rect{area.x + 20, area.y, 200, kRowHeight},
       {{"AXValue", Value::text(std::string(texts.region.pick(options.alternateTexts)))}});
}

}  // namespace sim
