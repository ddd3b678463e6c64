/*
 * Simulates Logic Pro as an accessibility client sees it: a tree of elements in the shared store,
 * backed by a model of regions, tracks and windows. Clients' presses and writes reach the Model
 * methods, which change the state under the model's mutex and then either refresh the values of
 * existing elements or rebuild the contents. The LogicPro class is the test's side: it launches
 * and quits the simulated process, reads snapshots of the state and places the mouse. Launch
 * replaces whatever held the same process identifier, and quit ends only what still belongs to its
 * own launch.
 */
#include "sim/LogicPro.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/appkit/Mouse.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Workspace.h"
#include "platform/foundation/Bundle.h"
#include "sim/LogicProModel.h"

namespace sim {

namespace ax = platform::ax;
using ax::Value;

namespace {

// The menu's items are created in this order, but each one's vertical place comes from the
// enumerator's integer value, so the two orders must agree.
constexpr FadeType kFadeTypes[] = {FadeType::out, FadeType::x, FadeType::eqP, FadeType::xS};
constexpr double kMenuItemHeight = 22;

// A number written by a client: a number, or a text that is one.
std::optional<double> numberFrom(const Value& value) {
  if (const double* number = value.asNumber()) {
    if (std::isfinite(*number)) return *number;
    return std::nullopt;
  }
  if (const std::string* text = value.asText()) {
    if (text->empty()) return std::nullopt;
    char* end = nullptr;
    double parsed = std::strtod(text->c_str(), &end);
    // The whole text must be a number: "12" passes and "12 dB" does not. strtod also reads "inf"
    // and "nan", which the finite test turns away.
    if (end == text->c_str() + text->size() && std::isfinite(parsed)) return parsed;
  }
  return std::nullopt;
}

// Where a value element puts a number: within its range, or nowhere when
// it refuses what lies outside.
std::optional<double> placed(double value, double low, double high, bool refuse) {
  // With the range -99 to 99, a value of 120 gives nothing when refusing and 99 when not.
  if (refuse && (value < low || value > high)) return std::nullopt;
  return std::clamp(value, low, high);
}

std::optional<int> roundedWithin(double value, int low, int high, bool refuse) {
  // Rounding comes before the range test, so with a limit of 99 a refusing element still takes
  // 99.4 as 99, but refuses 99.5, which rounds to 100.
  auto inRange = placed(std::round(value), low, high, refuse);
  if (!inRange) return std::nullopt;
  return static_cast<int>(*inRange);
}

}  // namespace

std::string_view fadeTypeTitle(FadeType type) {
  switch (type) {
    case FadeType::out:
      return "Out";
    case FadeType::x:
      return "X";
    case FadeType::eqP:
      return "EqP";
    case FadeType::xS:
      return "X S";
  }
  return "Out";
}

// --- The model's state changes ---

RegionState& LogicPro::Model::regionAt(InspectorPlace place) {
  // Without separate regions every place shares the first entry, so a change made through one
  // inspector shows in all of them.
  return regions[options.separateRegions ? static_cast<size_t>(place) : 0];
}

const RegionState& LogicPro::Model::regionAt(InspectorPlace place) const {
  return regions[options.separateRegions ? static_cast<size_t>(place) : 0];
}

// Derives what one element displays from the current state. It takes no lock, so the caller must
// hold the mutex, as the callers of refresh do.
Value LogicPro::Model::valueFor(const Shown& shown) const {
  const RegionState& region = regionAt(shown.place);
  switch (shown.what) {
    case Shows::gain:
      // For a MIDI region the gain row carries the velocity instead. The write method makes the
      // same switch, so a value that is written can be read back.
      if (options.midiRegion) return Value::number(region.velocity);
      switch (options.gainDisplay) {
        case GainDisplay::number:
          return Value::number(region.gainTenths);
        case GainDisplay::digits:
          return Value::text(fmt::format("{}", region.gainTenths));
        case GainDisplay::withUnit:
          // The format forces a sign, which would make zero "+0.0 dB", so zero has its own text.
          return Value::text(region.gainTenths == 0
                                 ? std::string("0.0 dB")
                                 : fmt::format("{:+.1f} dB", region.gainDecibels()));
      }
      break;
    case Shows::fadeIn:
      return Value::number(region.fadeIn);
    case Shows::fadeOut:
      return Value::number(region.fadeOut);
    case Shows::fadeInCurve:
      return Value::number(region.fadeInCurve);
    case Shows::fadeOutCurve:
      return Value::number(region.fadeOutCurve);
    case Shows::fadeInMode:
      return text(region.speedUp ? texts.speedUp : texts.fadeIn.pick(options.alternateTexts));
    case Shows::fadeOutMode:
      return text(region.slowDown ? texts.slowDown : texts.fadeOut.pick(options.alternateTexts));
    case Shows::fadeType:
      return text(fadeTypeTitle(region.fadeType));
    case Shows::regionTriangle:
      return Value::number(regionTileOpen ? 1 : 0);
    case Shows::lowerPaneTriangle:
      return Value::number(lowerPaneExpanded ? 1 : 0);
    case Shows::inspectorMark:
      return Value::text(inspectorShown ? "\u2713" : "");
    case Shows::trackMute:
      // An index beyond the track list throws std::out_of_range.
      return Value::number(tracks.at(shown.track).mute ? 1 : 0);
    case Shows::trackSolo:
      return Value::number(tracks.at(shown.track).solo ? 1 : 0);
    case Shows::scroll:
      return Value::number(scroll);
  }
  return Value();
}

void LogicPro::Model::refresh() {
  // Pushes the state into every registered element, because one change can show in several places.
  // The caller holds the mutex, and no notification is posted from here. The inspector's menu item
  // shows its state as a check mark, hence the different attribute.
  for (const Shown& shown : shown_) {
    const char* attribute = shown.what == Shows::inspectorMark ? "AXMenuItemMarkChar" : "AXValue";
    ax::store().setAttribute(shown.element, attribute, valueFor(shown));
  }
}

ax::AXErrorCode LogicPro::Model::toggleInspector() {
  std::lock_guard lock(mutex);
  inspectorShown = !inspectorShown;
  // A refresh would not do here: it only updates elements that are already registered, while this
  // switch calls for the contents to be built again. The two toggles below work the same way.
  rebuildContents();
  return ax::kAXErrorSuccess;
}

ax::AXErrorCode LogicPro::Model::toggleRegionTile() {
  std::lock_guard lock(mutex);
  regionTileOpen = !regionTileOpen;
  rebuildContents();
  return ax::kAXErrorSuccess;
}

ax::AXErrorCode LogicPro::Model::toggleLowerPane() {
  std::lock_guard lock(mutex);
  lowerPaneExpanded = !lowerPaneExpanded;
  rebuildContents();
  return ax::kAXErrorSuccess;
}

// Handles a client's write in three steps: look up a scripted outcome, turn the value into a
// number, then store it within the field's range. Observers are told only when something was
// stored.
ax::AXErrorCode LogicPro::Model::write(Shows what, InspectorPlace place, const Element& element,
                                       const Value& value) {
  std::optional<ScriptedWrite> scripted;
  {
    std::lock_guard lock(mutex);
    // A curve row's value element is its own part and one of both curves':
    // the write counts for each, and the script of its own part comes first.
    std::optional<ScriptedWrite> own, shared;
    for (const auto& [which, elements] : parts_) {
      if (std::find(elements.begin(), elements.end(), element) == elements.end()) continue;
      // Counts the write even if it is refused later, so scripts follow attempts and not
      // successes. On a part's second write nth is 1: its first scripted entry is passed over,
      // leaving 0, and its second is taken. When the entries run out, writes behave normally.
      size_t nth = valueWrites_[which]++;
      for (const ScriptedWrite& entry : options.scriptedWrites) {
        if (entry.part == which && nth-- == 0) {
          (which == Part::curveValue ? shared : own) = entry;
          break;
        }
      }
    }
    scripted = own ? own : shared;
  }
  // A script without effect answers before the value is even parsed. One that took effect goes on,
  // and its code replaces success at the end, so a client can see an error for a write that did
  // change the state.
  if (scripted && !scripted->tookEffect) return scripted->code;
  std::optional<double> number = numberFrom(value);
  if (!number) return ax::kAXErrorIllegalArgument;
  {
    std::lock_guard lock(mutex);
    RegionState& region = regionAt(place);
    const bool refuse = options.refuseOutOfRange;
    // Logic Pro's ranges; fade lengths have no upper one here.
    auto store = [&](auto& field, auto rangedValue) {
      if (!rangedValue) return false;
      field = *rangedValue;
      return true;
    };
    bool stored = false;
    switch (what) {
      case Shows::gain:
        // Gain is written in whole tenths, so 301 becomes 300, or is refused when the options say
        // so.
        stored = options.midiRegion
                     ? store(region.velocity, roundedWithin(*number, -99, 99, refuse))
                     : store(region.gainTenths, roundedWithin(*number, -300, 300, refuse));
        break;
      case Shows::fadeIn:
        // Infinity as the upper bound leaves only negative lengths to be clamped to 0 or refused.
        stored = store(region.fadeIn, placed(*number, 0, HUGE_VAL, refuse));
        break;
      case Shows::fadeOut:
        stored = store(region.fadeOut, placed(*number, 0, HUGE_VAL, refuse));
        break;
      case Shows::fadeInCurve:
        stored = store(region.fadeInCurve, roundedWithin(*number, -99, 99, refuse));
        break;
      case Shows::fadeOutCurve:
        stored = store(region.fadeOutCurve, roundedWithin(*number, -99, 99, refuse));
        break;
      case Shows::scroll:
        stored = store(scroll, placed(*number, 0, 1, refuse));
        break;
      default:
        // The remaining kinds, such as the modes and the check boxes, change through presses and
        // not through a written value.
        return ax::kAXErrorAttributeUnsupported;
    }
    if (!stored) return ax::kAXErrorIllegalArgument;
    refresh();
  }
  // Posted after the lock is released, so an observer may call back into the model.
  ax::store().postNotification(element, "AXValueChanged");
  return scripted ? scripted->code : ax::kAXErrorSuccess;
}

// Opens the fade type menu as new elements under the pop-up. At most one menu is open at a time,
// and openMenu is null exactly while none is.
ax::AXErrorCode LogicPro::Model::pressTypePopUp(const Element& popUp, InspectorPlace place) {
  std::lock_guard lock(mutex);
  // Logic Pro tracks its open menu modally: the press never completes.
  if (!openMenu.isNull()) return ax::kAXErrorCannotComplete;
  auto frame = ax::store().frame(popUp);
  if (!frame) return ax::kAXErrorCannotComplete;
  const RegionState& region = regionAt(place);
  // The current type's item lies over the pop-up, as pop-up menus open.
  int selected = static_cast<int>(region.fadeType);
  // Y grows downward here. With the pop-up at y 500 and the third type current (index 2), the menu
  // starts at 500 - 44 = 456, and the third item, 44 further down, lies at 500 again.
  double top = frame->y - kMenuItemHeight * selected;
  // The actions stay with the elements in the store, so they hold the model weakly: they do not
  // keep it alive, and a press after it is gone answers an invalid element.
  std::weak_ptr<Model> weak = weak_from_this();
  auto topLevel = ax::store().attribute(popUp, "AXTopLevelUIElement");
  Attributes common;
  if (topLevel) common.emplace_back("AXTopLevelUIElement", *topLevel);
  openMenu = ax::store().createElement(popUp, "AXMenu", common);
  // The four rows match the entries of kFadeTypes; a new type needs a taller frame.
  ax::store().setFrame(openMenu, Rect{frame->x, top, frame->width, kMenuItemHeight * 4});
  std::vector<Element> items;
  for (FadeType type : kFadeTypes) {
    Attributes attributes = common;
    attributes.emplace_back("AXTitle", text(fadeTypeTitle(type)));
    attributes.emplace_back("AXSelected", Value::boolean(type == region.fadeType));
    Element item = ax::store().createElement(openMenu, "AXMenuItem", attributes);
    ax::store().setFrame(item, Rect{frame->x, top + kMenuItemHeight * static_cast<int>(type),
                                    frame->width, kMenuItemHeight});
    ax::store().addAction(item, "AXPress", "press", [weak, type, place](const Element&) {
      auto model = weak.lock();
      return model ? model->chooseFadeType(type, place) : ax::kAXErrorInvalidUIElement;
    });
    items.push_back(item);
  }
  ax::store().addAction(openMenu, "AXCancel", "cancel", [weak](const Element&) {
    auto model = weak.lock();
    return model ? model->cancelFadeTypeMenu() : ax::kAXErrorInvalidUIElement;
  });
  ax::store().orderFront(openMenu, ax::ScreenLayer::menu);
  // Failures meant for menu items can only be set up now, because the items are new at each
  // opening. Their identifiers are kept so that quit can remove the rules.
  for (const PartFailure& failure : options.failures) {
    if (failure.part != Part::fadeTypeMenuItem) continue;
    for (const Element& item : items) {
      failureRules_.push_back(ax::store().injectFailure(failure.call, failure.code, item));
    }
  }
  // The menu is open by now whichever code is returned, so the error does not mean that the press
  // had no effect.
  return options.typePopUpPressCompletes ? ax::kAXErrorSuccess : ax::kAXErrorCannotComplete;
}

ax::AXErrorCode LogicPro::Model::cancelFadeTypeMenu() {
  std::lock_guard lock(mutex);
  if (openMenu.isNull()) return ax::kAXErrorInvalidUIElement;
  ax::store().destroyElement(openMenu);
  // Must be cleared, or the next press of the pop-up would take the menu for open and answer that
  // it cannot complete.
  openMenu = {};
  return ax::kAXErrorSuccess;
}

ax::AXErrorCode LogicPro::Model::chooseFadeType(FadeType type, InspectorPlace place) {
  std::lock_guard lock(mutex);
  // The type is stored before the refresh, which copies its title to the pop-up. It is stored even
  // when the menu has already closed.
  regionAt(place).fadeType = type;
  if (!openMenu.isNull()) ax::store().destroyElement(openMenu);
  openMenu = {};
  refresh();
  return ax::kAXErrorSuccess;
}

ax::AXErrorCode LogicPro::Model::clickTrackCheckbox(Shows what, int track) {
  std::lock_guard lock(mutex);
  // A negative track turns into a huge index, so it throws std::out_of_range like one that is too
  // large.
  TrackState& state = tracks.at(static_cast<size_t>(track));
  bool& flag = what == Shows::trackMute ? state.mute : state.solo;
  flag = !flag;
  // Clicking a track selects it, and Logic Pro scrolls the list to it.
  scroll = 0;
  refresh();
  return ax::kAXErrorSuccess;
}

void LogicPro::Model::quit() {
  std::lock_guard lock(mutex);
  // Makes a second call do nothing, since both an explicit quit and the destructor come here.
  if (!running) return;
  running = false;
  for (uint64_t id : failureRules_) ax::store().removeFailure(id);
  failureRules_.clear();
  // With no registrations left, a late refresh or write finds no element of this launch to update
  // or count.
  shown_.clear();
  parts_.clear();
  // A later launch with the same process identifier replaced this one: what
  // is there now is not ours to end.
  if (ax::store().isAlive(menuBar)) ax::store().removeProcess(options.pid);
  auto listed = platform::appkit::RunningApplication::withProcessIdentifier(options.pid);
  if (runningApplication) runningApplication->markTerminated();
  // The bundle path is the same for every launch, so the bundle is uninstalled only while the
  // listed application is the very one this launch registered.
  if (listed && listed == runningApplication) {
    platform::appkit::Workspace::shared().removeApplication(options.pid);
    platform::foundation::Bundle::uninstall(LogicPro::bundlePath);
  }
}

// --- The face ---

std::shared_ptr<LogicPro> LogicPro::launch(LogicProOptions options) {
  // Must be owned by a shared_ptr, because the menu's actions get their weak pointer from
  // weak_from_this.
  auto model = std::make_shared<Model>(std::move(options));
  const LogicProOptions& o = model->options;
  // Clears an earlier launch's elements before new ones are built. That launch's own quit then
  // finds its menu bar dead and leaves this one's tree alone.
  ax::store().removeProcess(o.pid);
  platform::foundation::Bundle::install(bundlePath,
                                        platform::foundation::InfoDictionary{
                                            {"CFBundleIdentifier", std::string(bundleIdentifier)},
                                            {"CFBundleName", std::string(processName)},
                                            {"CFBundleShortVersionString", o.version},
                                        });
  {
    std::lock_guard lock(model->mutex);
    // The tree is built before the application is listed in the workspace, so whoever finds it
    // there also finds its elements.
    model->buildAll();
  }
  auto& workspace = platform::appkit::Workspace::shared();
  auto app = workspace.addRunningApplication(o.pid, std::string(bundleIdentifier),
                                             std::string(processName));
  app->setBundleURL(std::string(bundlePath));
  {
    std::lock_guard lock(model->mutex);
    model->runningApplication = app;
  }
  if (o.frontmost) workspace.setFrontmostApplication(o.pid);
  auto logic = std::shared_ptr<LogicPro>(new LogicPro(model));
  if (o.placeMouse) logic->pointAtMainWindow();
  return logic;
}

void LogicPro::pointAtMainWindow() {
  auto frame = mainWindowFrame();
  if (!frame) return;
  auto screens = platform::appkit::Screen::screens();
  double height = screens.empty() ? 1080 : screens.front().frame().size.height;
  // Window frames count y from the top of the screen and the mouse location counts from the
  // bottom. On a screen 1080 high, a window at y 100 with height 600 has its centre at 400, which
  // becomes 680.
  platform::appkit::setMouseLocation(
      {frame->x + frame->width / 2, height - (frame->y + frame->height / 2)});
}

LogicPro::~LogicPro() {
  model_->quit();
}

int32_t LogicPro::pid() const {
  return model_->options.pid;
}

Language LogicPro::language() const {
  return model_->options.language;
}

ax::Element LogicPro::applicationElement() const {
  return model_->application;
}

RegionState LogicPro::region() const {
  return region(InspectorPlace::firstTracksWindow);
}

RegionState LogicPro::region(InspectorPlace place) const {
  // The getters copy under the lock, so a test holds a snapshot that later clicks and writes do
  // not alter.
  std::lock_guard lock(model_->mutex);
  return model_->regionAt(place);
}

std::vector<TrackState> LogicPro::tracks() const {
  std::lock_guard lock(model_->mutex);
  return model_->tracks;
}

TrackState LogicPro::firstTrack() const {
  std::lock_guard lock(model_->mutex);
  return model_->tracks.front();
}

double LogicPro::tracksScrollPosition() const {
  std::lock_guard lock(model_->mutex);
  return model_->scroll;
}

bool LogicPro::inspectorShown() const {
  std::lock_guard lock(model_->mutex);
  return model_->inspectorShown;
}

bool LogicPro::regionTileOpen() const {
  std::lock_guard lock(model_->mutex);
  return model_->regionTileOpen;
}

bool LogicPro::lowerPaneExpanded() const {
  std::lock_guard lock(model_->mutex);
  return model_->lowerPaneExpanded;
}

bool LogicPro::fadeTypeMenuOpen() const {
  std::lock_guard lock(model_->mutex);
  return !model_->openMenu.isNull();
}

std::optional<ax::Rect> LogicPro::mainWindowFrame() const {
  std::lock_guard lock(model_->mutex);
  for (const auto& window : model_->windows) {
    // The first tracks window counts as the main one; without any, the first window of whatever
    // kind does, and with no windows there is no frame.
    if (window.kind == Model::Window::Kind::tracks) return window.frame;
  }
  if (model_->windows.empty()) return std::nullopt;
  return model_->windows.front().frame;
}

void LogicPro::activate() {
  platform::appkit::Workspace::shared().setFrontmostApplication(pid());
}

void LogicPro::click() {
  {
    std::lock_guard lock(model_->mutex);
    const auto& windows = model_->windows;
    auto tracks = std::find_if(windows.begin(), windows.end(), [](const Model::Window& w) {
      return w.kind == Model::Window::Kind::tracks;
    });
    // With no windows at all, begin equals end, which the test below catches.
    if (tracks == windows.end()) tracks = windows.begin();
    // A click raises the window it lands in above other applications'
    // windows; Logic Pro's floating windows stay above it.
    if (tracks != windows.end()) ax::store().orderFront(tracks->element);
    // Floating inspectors are raised after the tracks window; the other order would leave them
    // beneath it.
    for (const auto& w : windows) {
      if (w.kind == Model::Window::Kind::floatingInspector) ax::store().orderFront(w.element);
    }
  }
  // Called outside the block above because it takes the model's mutex itself to read the window
  // frame.
  pointAtMainWindow();
  activate();
}

void LogicPro::quit() {
  model_->quit();
}

bool LogicPro::isRunning() const {
  std::lock_guard lock(model_->mutex);
  return model_->running;
}

}  // namespace sim
