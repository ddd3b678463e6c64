#include "application/AppleScript.h"

#include <cmath>
#include <thread>

#include "AXLayer/Application.h"
#include "application/AlertStatus.h"
#include "application/Alerts.h"
#include "application/ElementReads.h"
#include "application/KeyUpFlag.h"
#include "application/LabelTables.h"
#include "application/LogicLanguage.h"
#include "application/RegionInspectorEditing.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace Brindlemoor {

namespace {

using namespace ElementReads;
using AXLayer::Attribute;
using AXLayer::Role;

constexpr const char* logicBundleIdentifier = "com.apple.logic10";
constexpr double holdDelay = 0.5;  // before a held key repeats
constexpr double repeatInterval = 0.005;

// Only one action changes Logic Pro at a time: a held key's pass and a MIDI
// action on the main thread, or an older held key and a newer one, take
// turns pass by pass. Never held while waiting for anything.
std::mutex& drivingMutex() {
  static std::mutex mutex;
  return mutex;
}

// Kinds whose rows the automation edits; the others are the shell's or none.
bool isEdited(ActionTarget target) {
  int raw = rawValue(target);
  return (raw >= 0 && raw <= 13) || (raw >= 20 && raw <= 22) ||
         target == ActionTarget::gainAbsolute || (raw >= 26 && raw <= 29);
}

bool isGainKind(ActionTarget target) {
  int raw = rawValue(target);
  return (raw >= 0 && raw <= 4) || target == ActionTarget::gainSlider ||
         target == ActionTarget::gainAbsolute;
}

// What one scan of Logic Pro found.
struct Scan {
  TracksWindowStatus tracksWindow = TracksWindowStatus::notFound;
  // Shared with the alerts, which read them on the main queue later.
  StatusCellPtr inspector = std::make_shared<StatusCell>(InspectorStatus::notFound);
  StatusCellPtr regionTile = std::make_shared<StatusCell>(RegionTileStatus::closed);
  UIElementRef inspectorMenuItem;
  UIElementRef regionTileTriangle;
  // The element whose first child holds the Region Inspector's rows.
  UIElementRef rowsContainer;
};

// One element of an Inspector tile: the Region tile's label tells whether
// the tile is collapsed (its triangle, label and name only) or open (its
// rows' scroll area first).
void inspectRegionTileElement(const UIElementRef& element, Language language,
                              const Elements& siblings, UIElementRef& regionTileTriangle,
                              const UIElementRef& parent, UIElementRef& rowsContainer,
                              StatusCell& regionTileStatus) {
  if (!hasRole(element, Role::staticText)) return;
  auto text = read<std::string>(element, Attribute::value);
  auto labels = labelsForLanguage(language, regionLabels());
  if (!text || !labels || !stringArrayContains(*text, *labels)) return;
  if (siblings.size() == 3) {
    if (hasRole(siblings[0], Role::disclosureTriangle)) regionTileTriangle = siblings[0];
    return;
  }
  UIElementRef first = at(children(parent), 0);
  if (hasRole(first, Role::scrollArea)) {
    rowsContainer = first;
    regionTileStatus.set(RegionTileStatus::open);
  }
}

// The View menu's item that shows the Inspector: the second item of the
// ninth menu-bar item's menu.
UIElementRef inspectorMenuItem(const Elements& applicationChildren) {
  UIElementRef found;
  for (const UIElementRef& child : applicationChildren) {
    if (!hasRole(child, Role::menuBar)) continue;
    UIElementRef view = at(children(child), 8);
    UIElementRef menu = at(children(view), 0);
    if (UIElementRef item = at(children(menu), 1)) found = item;
  }
  return found;
}

void scanTracksWindow(const Elements& windowChildren, Language language, Scan& scan) {
  scan.tracksWindow = scan.tracksWindow == TracksWindowStatus::notFound
                          ? TracksWindowStatus::found
                          : TracksWindowStatus::multipleFound;
  auto inspectorLabel = stringForLanguage(language, inspectorLabels());
  if (!inspectorLabel) return;
  for (const UIElementRef& child : windowChildren) {
    if (!hasRole(child, Role::group)) continue;
    auto description = read<std::string>(child, Attribute::description);
    if (!description || !textContains(*description, *inspectorLabel)) continue;
    auto tiles = children(at(children(child), 0));
    if (!tiles) continue;
    scan.inspector->set(InspectorStatus::found);
    for (const UIElementRef& tile : *tiles) {
      auto tileChildren = children(tile);
      if (!tileChildren) continue;
      for (const UIElementRef& element : *tileChildren) {
        inspectRegionTileElement(element, language, *tileChildren, scan.regionTileTriangle, tile,
                                 scan.rowsContainer, *scan.regionTile);
      }
    }
  }
}

// The Inspector as a window of its own: a list whose first element holds
// the rows' holder first and the Region label third.
void scanFloatingInspector(const Elements& windowChildren, Language language, Scan& scan) {
  auto labels = labelsForLanguage(language, regionLabels());
  if (!labels) return;
  for (const UIElementRef& child : windowChildren) {
    if (!hasRole(child, Role::list)) continue;
    auto listChildren = children(child);
    UIElementRef tile = at(listChildren, 0);
    auto text = read<std::string>(at(children(tile), 2), Attribute::value);
    if (!text || !stringArrayContains(*text, *labels)) continue;
    scan.rowsContainer = tile;
    scan.inspector->set(InspectorStatus::floatingFound);
    scan.regionTile->set(RegionTileStatus::open);
  }
}

// Walks Logic Pro's windows; false when Logic Pro or its windows cannot be
// reached at all.
bool scanLogic(Language language, Scan& scan) {
  std::shared_ptr<AXLayer::Application> logic;
  std::optional<Elements> windows;
  std::optional<Elements> applicationChildren;
  try {
    auto running = AXLayer::Application::runningWithBundleIdentifier(logicBundleIdentifier);
    if (running.empty() || !running.front()) return false;
    logic = running.front();
    applicationChildren = children(logic);
    if (!applicationChildren) return false;
    windows = logic->windowElements();
  } catch (const AXLayer::AXError&) {
    return false;
  }
  if (!windows || windows->empty()) return false;
  scan.inspectorMenuItem = inspectorMenuItem(*applicationChildren);

  for (const UIElementRef& window : *windows) {
    if (auto title = read<std::string>(window, Attribute::title)) {
      // The language is asked again here, as the pointer may have moved.
      auto suffix = stringForLanguage(detectLogicLanguage(), tracksWindowSuffixes());
      if (suffix && textEndsWith(*title, *suffix)) {
        if (auto windowChildren = children(window)) {
          scanTracksWindow(*windowChildren, language, scan);
        }
      }
    }
    if (auto windowChildren = children(window)) {
      scanFloatingInspector(*windowChildren, language, scan);
    }
  }
  return true;
}

// Presses `element`; false when the press fails.
bool press(const UIElementRef& element) {
  try {
    element->triggerAction(AXLayer::Action::press);
    return true;
  } catch (const AXLayer::AXError&) {
    return false;
  }
}

enum class PaneState { collapsed, expanded, unknown };

// What the lower pane's disclosure triangle shows. One that is gone or no
// longer a triangle is unknown; one whose value cannot be read is taken as
// collapsed.
PaneState lowerPaneState(const UIElementRef& triangle) {
  if (!hasRole(triangle, Role::disclosureTriangle)) return PaneState::unknown;
  auto value = read<AXLayer::AttributeValue>(triangle, Attribute::value);
  if (!value) return PaneState::collapsed;
  if (auto number = value->as<double>()) {
    return *number == 0 ? PaneState::collapsed : PaneState::expanded;
  }
  if (auto flag = value->as<bool>()) return *flag ? PaneState::expanded : PaneState::collapsed;
  return PaneState::collapsed;
}

void postTracksWindowAlert() {
  platform::dispatch::mainQueue()->async(
      [] { showTracksWindowAlert(TracksWindowStatus::notFound); });
}

void postAlert(StatusCellPtr status, std::string_view text) {
  platform::dispatch::mainQueue()->async(
      [status = std::move(status), text] { showAlert(status, text); });
}

// Presses what opens a closed part, when it is known, and answers true to
// retry. Without leave, or when the press fails (logged as `failure`), posts
// the part's alert and answers false.
bool openForRetry(bool leave, const UIElementRef& opener, const char* failure, StatusCellPtr status,
                  std::string_view alertText) {
  if (leave && (!opener || press(opener))) return true;
  if (leave) platform::log::NSLog(failure);
  postAlert(std::move(status), alertText);
  return false;
}

// Applies the action to every row once; false when the rows cannot be read.
// A kind that edits two rows edits both or neither; `failed` is set when it
// could not (logged).
bool applyToRows(const UIElementRef& rowsContainer, const Action& action, Language language,
                 bool& applied, bool& failed, AppleScript& automation) {
  auto rows = children(at(children(rowsContainer), 0));
  if (!rows || rows->empty()) return false;
  if (editsTwoRows(action.target())) {
    switch (applyTwoRowAction(*rows, action, language, automation)) {
      case TwoRowOutcome::applied:
        applied = true;
        break;
      case TwoRowOutcome::failed:
        failed = true;
        break;
      case TwoRowOutcome::halfApplied:
        // One row changed and could not be set back: the region is not as
        // the user left it, and only they can mend it.
        failed = true;
        platform::dispatch::mainQueue()->async(
            [] { runBrindlemoorAlert(AlertText::twoRowEditHalfApplied); });
        break;
      case TwoRowOutcome::notFound:
        break;
    }
    return true;
  }
  for (const UIElementRef& row : *rows) {
    applyActionInRegionInspector(row, action, language, applied, automation);
  }
  return true;
}

}  // namespace

AppleScript::AppleScript() = default;

bool AppleScript::performAction(const Action& action, const std::string& logicVersion,
                                bool mayOpenInspector, bool mayOpenRegionTile,
                                bool mayExpandLowerPane, std::optional<uint64_t> pressGeneration) {
  return perform(action, logicVersion, {mayOpenInspector, mayOpenRegionTile, mayExpandLowerPane, false},
                 pressGeneration.value_or(Brindlemoor::pressGeneration()));
}

bool AppleScript::perform(const Action& action, const std::string& logicVersion, Leave leave,
                          uint64_t generation) {
  if (!isEdited(action.target())) return false;
  // A step that is no number would be written into Logic Pro as it is.
  if (!std::isfinite(action.value_1()) || !std::isfinite(action.value_2())) return false;
  Language language = detectLogicLanguage();
  Scan scan;
  {
    std::unique_lock driving(drivingMutex());
    if (!scanLogic(language, scan) || scan.tracksWindow == TracksWindowStatus::notFound) {
      postTracksWindowAlert();
      return false;
    }

    // Each kind of opening is tried once: the retry withdraws its own leave
    // and keeps the others as they were.
    bool inspectorMissing = scan.inspector->get<InspectorStatus>() == InspectorStatus::notFound;
    bool tileClosed = scan.regionTile->get<RegionTileStatus>() == RegionTileStatus::closed;
    if (inspectorMissing) {
      if (!openForRetry(leave.inspector, scan.inspectorMenuItem, "Could not open Inspector",
                        scan.inspector, AlertText::noInspector)) {
        return false;
      }
      leave.inspector = false;
    } else if (tileClosed) {
      if (!openForRetry(leave.regionTile, scan.regionTileTriangle, "Could not open the Region tile",
                        scan.regionTile, AlertText::regionTileClosed)) {
        return false;
      }
      leave.regionTile = false;
    }
    if (inspectorMissing || tileClosed) {
      driving.unlock();
      return perform(action, logicVersion, leave, generation);
    }
  }

  // The key counts as held until it is released or a newer press or release
  // has come since the action started.
  auto held = [generation] { return !keyUp() && pressGeneration() == generation; };

  bool applied = false;
  double start = platform::dispatch::monotonicSeconds();
  bool first = true;
  bool applyNext = true;
  while (true) {
    if (applyNext) {
      if (!first) {
        platform::dispatch::sleep(repeatInterval);
        if (!held()) return true;
      }
      bool rowsRead;
      bool failed = false;
      {
        std::lock_guard driving(drivingMutex());
        rowsRead = applyToRows(scan.rowsContainer, action, language, applied, failed, *this);
      }
      if (failed) return false;
      if (first) {
        if (!rowsRead || !applied) break;
        first = false;
      } else if (!rowsRead) {
        // Logic Pro quit, or its Region Inspector went away, while the key
        // was held: nothing is left to edit.
        return false;
      }
    } else {
      std::this_thread::yield();
    }
    applyNext = platform::dispatch::monotonicSeconds() - start > holdDelay;
    if (!held()) return true;
  }

  // The first pass changed nothing: the rows it needs may lie in the
  // collapsed lower part of the Region Inspector.
  if (leave.expandedLowerPane) {
    // This action expanded the pane, and its rows are not there either (a
    // MIDI region has no fades): collapse it again, as it was.
    platform::log::NSLog("Lower Region Inspector pane expanded, but nothing was changed");
    std::lock_guard driving(drivingMutex());
    UIElementRef triangle = disclosureTriangle();
    if (lowerPaneState(triangle) != PaneState::expanded) return false;
    try {
      triangle->triggerAction(AXLayer::Action::press);
      platform::log::NSLog("Lower Region Inspector pane collapsed again");
    } catch (const AXLayer::AXError& error) {
      platform::log::print(error.what());
    }
    return false;
  }
  if (!leave.lowerPane) {
    platform::log::NSLog("Could not open lower Region Inspector pane");
    return false;
  }
  if (isGainKind(action.target())) return false;
  UIElementRef triangle = disclosureTriangle();
  switch (lowerPaneState(triangle)) {
    case PaneState::unknown:
      platform::log::NSLog("Lower Region Inspector pane not found");
      return false;
    case PaneState::expanded:
      // The rows were there; opening more would change nothing.
      platform::log::NSLog("Lower Region Inspector pane expanded, but nothing was changed");
      return false;
    case PaneState::collapsed:
      break;
  }
  platform::log::NSLog("Lower Region Inspector pane collapsed");
  {
    std::lock_guard driving(drivingMutex());
    try {
      triangle->triggerAction(AXLayer::Action::press);
    } catch (const AXLayer::AXError& error) {
      platform::log::print(error.what());
      return false;
    }
  }
  leave.lowerPane = false;
  leave.expandedLowerPane = true;
  return perform(action, logicVersion, leave, generation);
}

AXLayer::UIElementRef AppleScript::disclosureTriangle() const {
  std::lock_guard lock(mutex_);
  return disclosureTriangle_;
}

void AppleScript::setDisclosureTriangle(AXLayer::UIElementRef triangle) {
  std::lock_guard lock(mutex_);
  disclosureTriangle_ = std::move(triangle);
}

#define BRINDLEMOOR_TEXT_FIELD(getter, setter, member) \
  std::string AppleScript::getter() const {            \
    std::lock_guard lock(mutex_);                      \
    return member;                                     \
  }                                                    \
  void AppleScript::setter(std::string text) {         \
    std::lock_guard lock(mutex_);                      \
    member = std::move(text);                          \
  }

BRINDLEMOOR_TEXT_FIELD(appleScript, setAppleScript, appleScript_)
BRINDLEMOOR_TEXT_FIELD(mainWindowName, setMainWindowName, mainWindowName_)
BRINDLEMOOR_TEXT_FIELD(controlBarName, setControlBarName, controlBarName_)
BRINDLEMOOR_TEXT_FIELD(quickHelpName, setQuickHelpName, quickHelpName_)
BRINDLEMOOR_TEXT_FIELD(movieName, setMovieName, movieName_)
BRINDLEMOOR_TEXT_FIELD(regionGroup, setRegionGroup, regionGroup_)

#undef BRINDLEMOOR_TEXT_FIELD

}  // namespace Brindlemoor
