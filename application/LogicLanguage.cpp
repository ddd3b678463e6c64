/*
 * Finds the element under the pointer, climbs to its top-level element and that element's parent,
 * and looks through the parent's children for menu bars whose third item names a language. A step
 * that yields nothing leaves the answer at english.
 */
#include "application/LogicLanguage.h"

#include "AXLayer/SystemWideElement.h"
#include "application/LabelTables.h"
#include "platform/appkit/Mouse.h"
#include "platform/appkit/Screen.h"
#include "platform/log/Log.h"

namespace Brindlemoor {

namespace {

using AXLayer::Attribute;
using AXLayer::UIElementRef;

void logNothingUnderPointer() {
  platform::log::NSLog("Unable to get UI Element attributes at position: ");
}

// The language a menu bar's third item names, or none.
std::optional<Language> menuBarLanguage(const AXLayer::UIElement& menuBar) {
  auto items = menuBar.readArrayAttribute<UIElementRef>(Attribute::children);
  if (!items || items->size() <= 3) return std::nullopt;
  // On macOS the Apple menu and the application menu come first, so index 2 is the File menu.
  const UIElementRef& third = (*items)[2];
  if (!third) return std::nullopt;
  auto title = third->readAttribute<std::string>(Attribute::title);
  return title ? languageForFileMenuTitle(*title) : std::nullopt;
}

}  // namespace

Language detectLogicLanguage() {
  auto screens = platform::appkit::Screen::screens();
  if (screens.empty()) {
    // Without a screen there is no top-left origin to convert the pointer to.
    logNothingUnderPointer();
    return Language::english;
  }
  auto mouse = platform::appkit::mouseLocation();
  // AppKit measures y from the bottom of the first screen, the hit test from its top: with a
  // height of 1080, a pointer at 1000 becomes 80.
  double y = screens.front().frame().size.height - mouse.y;

  UIElementRef element;
  try {
    // A throw leaves element null, so a failed call and an empty spot share the branch below.
    element =
        AXLayer::sharedSystemWide()->hitTest(static_cast<float>(mouse.x), static_cast<float>(y));
  } catch (const AXLayer::AXError&) {
  }
  if (!element) {
    logNothingUnderPointer();
    return Language::english;
  }

  std::vector<UIElementRef> children;
  try {
    auto top = element->readAttribute<UIElementRef>(Attribute::topLevelUIElement);
    if (!top || !*top) return Language::english;
    auto parent = (*top)->readAttribute<UIElementRef>(Attribute::parent);
    if (!parent || !*parent) return Language::english;
    auto list = (*parent)->readArrayAttribute<UIElementRef>(Attribute::children);
    if (!list || list->empty()) return Language::english;
    children = std::move(*list);
  } catch (const AXLayer::AXError&) {
    return Language::english;
  }

  Language result = Language::english;
  for (const UIElementRef& child : children) {
    try {
      if (!child || child->role() != AXLayer::Role::menuBar) continue;
      // The loop goes on after a match: with several recognised menu bars the last one wins, and
      // an unrecognised one keeps the earlier result.
      if (auto language = menuBarLanguage(*child)) result = *language;
    } catch (const AXLayer::AXError&) {
      // One unreadable child does not hide a later menu bar.
    }
  }
  return result;
}

}  // namespace Brindlemoor
