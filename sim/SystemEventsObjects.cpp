/*
 * Turns script requests on interface elements, processes, attributes and login items into
 * accessibility calls or reads of the login items list. Two tables map script words to roles and
 * attributes; values pass through toScript on the way out and fromScript on the way in, and error
 * codes become script errors in fail. Each object carries a specifier or the parts of one, used in
 * messages and in naming the objects found beneath it. Values are fetched on request, so an object
 * can outlive what it refers to.
 */
#include "sim/SystemEventsObjects.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/appkit/RunningApplication.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Accessibility.h"
#include "sim/LoginItems.h"

namespace sim {

namespace ax = platform::ax;
using scripting::ScriptError;
using scripting::ScriptObjectPtr;
using scripting::ScriptValue;
namespace scriptErrors = scripting::scriptErrors;

// Several words may share a role, and their order matters: classForRole answers the first, so
// "AXCheckBox" is "checkbox" and not "check box". The null role of "ui element" matches children
// of every role. The table is static, so pointers to its rows stay valid.
const std::vector<UIElementClass>& uiElementClasses() {
  static const std::vector<UIElementClass> classes = {
      {"window", "AXWindow"},
      {"group", "AXGroup"},
      {"checkbox", "AXCheckBox"},
      {"check box", "AXCheckBox"},
      {"scroll area", "AXScrollArea"},
      {"scroll bar", "AXScrollBar"},
      {"splitter group", "AXSplitGroup"},
      {"splitter", "AXSplitter"},
      {"button", "AXButton"},
      {"pop up button", "AXPopUpButton"},
      {"menu bar", "AXMenuBar"},
      {"menu bar item", "AXMenuBarItem"},
      {"menu", "AXMenu"},
      {"menu item", "AXMenuItem"},
      {"static text", "AXStaticText"},
      {"text field", "AXTextField"},
      {"list", "AXList"},
      {"slider", "AXSlider"},
      {"disclosure triangle", "AXDisclosureTriangle"},
      {"row", "AXRow"},
      {"table", "AXTable"},
      {"radio button", "AXRadioButton"},
      {"image", "AXImage"},
      {"toolbar", "AXToolbar"},
      {"ui element", nullptr},
  };
  return classes;
}

// Both reading and writing go through this table. "name" and "title" share an attribute, so
// setting one changes what the other reads.
const std::vector<UIElementProperty>& uiElementProperties() {
  static const std::vector<UIElementProperty> properties = {
      {"name", "AXTitle"},
      {"title", "AXTitle"},
      {"description", "AXDescription"},
      {"value", "AXValue"},
      {"role", "AXRole"},
      {"subrole", "AXSubrole"},
      {"role description", "AXRoleDescription"},
      {"help", "AXHelp"},
      {"enabled", "AXEnabled"},
      {"focused", "AXFocused"},
      {"selected", "AXSelected"},
      {"position", "AXPosition"},
      {"size", "AXSize"},
      {"orientation", "AXOrientation"},
  };
  return properties;
}

namespace {

constexpr int kTimedOut = -1712;        // errAETimeout
constexpr int kHandlerFailed = -10000;  // errAEEventFailed

// What an accessibility failure is to a script.
[[noreturn]] void fail(ax::AXErrorCode code, const std::string& what) {
  // A vanished element, an unsupported attribute and an absent value all read as "Can't get"; an
  // incomplete call becomes a timeout. Other codes keep their number in the message.
  switch (code) {
    case ax::kAXErrorInvalidUIElement:
    case ax::kAXErrorAttributeUnsupported:
    case ax::kAXErrorNoValue:
      throw ScriptError(scriptErrors::cannotGet, fmt::format("Can't get {}.", what),
                        "System Events");
    case ax::kAXErrorCannotComplete:
      throw ScriptError(kTimedOut, "AppleEvent timed out.", "System Events");
    default:
      throw ScriptError(kHandlerFailed, fmt::format("AppleEvent handler failed ({}).", code),
                        "System Events");
  }
}

// The null role must be skipped before the comparison, since comparing a string with a null
// pointer is undefined. An empty or unlisted role comes out as "UI element".
const char* classForRole(const std::string& role) {
  for (const auto& entry : uiElementClasses())
    if (entry.role && role == entry.role) return entry.className;
  return "UI element";
}

// A failed read or a role that isn't text gives an empty string, which equals no role in the
// table, so callers need no error path.
std::string roleOf(const ax::Element& element) {
  ax::Value value;
  if (ax::copyAttributeValue(element, "AXRole", value) != ax::kAXErrorSuccess || !value.asText())
    return {};
  return *value.asText();
}

// Whole numbers become integers, so 3.0 reaches the script as 3 while 2.5 stays a real. The bound
// lies just under 2^53, up to which a double holds every integer exactly, and keeps the cast in
// range. Infinity fails the bound and NaN the equality, so both stay reals.
ScriptValue number(double n) {
  if (std::nearbyint(n) == n && std::fabs(n) < 9.0e15)
    return ScriptValue(static_cast<std::int64_t>(n));
  return ScriptValue(n);
}

// Converts by kind and calls itself for arrays, so nested lists keep their shape. The owner is
// only text for naming: an element found in a value is called, say, "window of" the owner, with no
// position. Points, sizes and rectangles become plain lists of numbers, and a kind without a case
// gives an empty script value.
ScriptValue toScript(const ax::Value& value, const std::string& owner) {
  using Kind = ax::Value::Kind;
  switch (value.kind()) {
    case Kind::text:
      return ScriptValue(*value.asText());
    case Kind::number:
      return number(*value.asNumber());
    case Kind::boolean:
      return ScriptValue(*value.asBoolean());
    case Kind::element: {
      const ax::Element& element = *value.asElement();
      return ScriptValue(ScriptObjectPtr(std::make_shared<UIElementObject>(
          element, fmt::format("{} of {}", classForRole(roleOf(element)), owner))));
    }
    case Kind::array: {
      ScriptValue::List items;
      for (const auto& item : *value.asArray()) items.push_back(toScript(item, owner));
      return ScriptValue(std::move(items));
    }
    case Kind::point:
      return ScriptValue(ScriptValue::List{number(value.asPoint()->x), number(value.asPoint()->y)});
    case Kind::size:
      return ScriptValue(
          ScriptValue::List{number(value.asSize()->width), number(value.asSize()->height)});
    case Kind::rect: {
      const ax::Rect& r = *value.asRect();
      return ScriptValue(
          ScriptValue::List{number(r.x), number(r.y), number(r.width), number(r.height)});
    }
    case Kind::url:
      return ScriptValue(value.asURL()->text);
    default:
      return ScriptValue();
  }
}

// Just four kinds of value can be written. Others raise an error that quotes the value as script
// source.
ax::Value fromScript(const ScriptValue& value, const std::string& what) {
  if (value.isBoolean()) return ax::Value::boolean(value.boolean());
  if (value.isNumber()) return ax::Value::number(value.number());
  if (value.isText()) return ax::Value::text(value.text());
  if (value.isMissing()) return ax::Value::null();
  throw ScriptError(scriptErrors::cannotMakeType,
                    fmt::format("Can't make {} into the type of {}.", value.sourceText(), what),
                    "System Events");
}

ScriptValue readAttribute(const ax::Element& element, const std::string& attribute,
                          const std::string& what, const std::string& owner) {
  ax::Value value;
  ax::AXErrorCode code = ax::copyAttributeValue(element, attribute, value);
  // Tested ahead of fail, which would raise "Can't get" for it. An attribute that has no value
  // thus reads as an empty result, while an unsupported one is an error.
  if (code == ax::kAXErrorNoValue) return ScriptValue();
  if (code != ax::kAXErrorSuccess) fail(code, what);
  return toScript(value, owner);
}

void writeAttribute(const ax::Element& element, const std::string& attribute,
                    const ScriptValue& value, const std::string& what) {
  // The conversion runs first, so a value of the wrong kind raises its error before the element is
  // touched.
  ax::AXErrorCode code = ax::setAttributeValue(element, attribute, fromScript(value, what));
  if (code == ax::kAXErrorSuccess) return;
  // A vanished element and a timeout keep their own errors; other refusals become "Can't set",
  // with the value quoted.
  if (code == ax::kAXErrorInvalidUIElement || code == ax::kAXErrorCannotComplete) fail(code, what);
  throw ScriptError(scriptErrors::cannotSet,
                    fmt::format("Can't set {} to {}.", what, value.sourceText()), "System Events");
}

// Answers the first match, the same one LoginItems::remove takes out. The pointer leads into the
// caller's vector, which must outlive it and stay unchanged meanwhile.
const LoginItem* findItem(const std::vector<LoginItem>& items, const std::string& name) {
  for (const auto& item : items)
    if (item.name == name) return &item;
  return nullptr;
}

std::vector<LoginItem> loginItemsOrFail() {
  auto items = LoginItems::list();
  if (!items)
    throw ScriptError(kHandlerFailed, "The login items could not be read.", "System Events");
  return *items;
}

}  // namespace

// --- UI elements ---

std::vector<ScriptObjectPtr> UIElementObject::elements(const std::string& className) {
  std::vector<ScriptObjectPtr> out;
  if (className == "attribute") {
    std::vector<std::string> names;
    ax::AXErrorCode code = ax::copyAttributeNames(element_, names);
    if (code != ax::kAXErrorSuccess) fail(code, specifier_);
    // Only the names are collected now; each AttributeObject reads its value when asked.
    for (auto& name : names)
      out.push_back(std::make_shared<AttributeObject>(element_, std::move(name), specifier_));
    return out;
  }
  const UIElementClass* wanted = nullptr;
  for (const auto& entry : uiElementClasses())
    if (className == entry.className) wanted = &entry;
  if (!wanted) return ScriptObject::elements(className);

  ax::Value children;
  ax::AXErrorCode code = ax::copyAttributeValue(element_, "AXChildren", children);
  // An element without children is a leaf and gives an empty list; other failures, such as a
  // vanished element, are raised.
  if (code == ax::kAXErrorNoValue || code == ax::kAXErrorAttributeUnsupported) return out;
  if (code != ax::kAXErrorSuccess) fail(code, specifier_);
  if (!children.asArray()) return out;
  for (const auto& child : *children.asArray()) {
    const ax::Element* element = child.asElement();
    if (!element) continue;
    // The role is read afresh from each child. One whose role can't be read is passed over for a
    // named class but kept for "ui element", which has no role to compare.
    if (wanted->role && roleOf(*element) != wanted->role) continue;
    // The number counts matches from 1, not children: among a button, a group and a button, asking
    // for "button" gives "button 1" and "button 2". It only serves the description, since the
    // object holds the element itself and doesn't search by position again.
    out.push_back(std::make_shared<UIElementObject>(
        *element, fmt::format("{} {} of {}", className == "ui element" ? "UI element" : className,
                              out.size() + 1, specifier_)));
  }
  return out;
}

ScriptValue UIElementObject::property(const std::string& name) {
  for (const auto& entry : uiElementProperties()) {
    if (name == entry.property)
      return readAttribute(element_, entry.attribute, fmt::format("{} of {}", name, specifier_),
                           specifier_);
  }
  return ScriptObject::property(name);
}

void UIElementObject::setProperty(const std::string& name, const ScriptValue& value) {
  for (const auto& entry : uiElementProperties()) {
    if (name == entry.property) {
      writeAttribute(element_, entry.attribute, value, fmt::format("{} of {}", name, specifier_));
      return;
    }
  }
  ScriptObject::setProperty(name, value);
}

ScriptValue UIElementObject::perform(const std::string& command) {
  if (command != "click") return ScriptObject::perform(command);
  // A click is carried out as the element's own press action, so the mouse pointer plays no part
  // in it.
  ax::AXErrorCode code = ax::performAction(element_, "AXPress");
  if (code != ax::kAXErrorSuccess) fail(code, specifier_);
  return ScriptValue();
}

// Asking for the pid serves as the probe, and any failure counts as not existing instead of
// raising an error.
bool UIElementObject::exists() {
  int32_t pid = 0;
  return ax::getPid(element_, pid) == ax::kAXErrorSuccess;
}

// --- Processes ---

ProcessObject::ProcessObject(int32_t pid, std::string name)
    : UIElementObject(
          ax::createApplication(pid),
          fmt::format("application process \"{}\" of application \"System Events\"", name)),
      pid_(pid),
      name_(std::move(name)) {}

// The process's own words come before the table, which would otherwise answer "name" with the
// AXTitle attribute. Name and pid come from the object itself and still work after the process has
// gone. The workspace lookup may then give null, which makes "frontmost" and "visible" false and
// the bundle identifier empty, without an error.
ScriptValue ProcessObject::property(const std::string& name) {
  if (name == "name") return ScriptValue(name_);
  if (name == "unix id") return ScriptValue(std::int64_t{pid_});
  auto app = platform::appkit::RunningApplication::withProcessIdentifier(pid_);
  if (name == "frontmost") return ScriptValue(app && app->isActive());
  if (name == "visible") return ScriptValue(app != nullptr);
  if (name == "bundle identifier") {
    if (app && app->bundleIdentifier()) return ScriptValue(*app->bundleIdentifier());
    return ScriptValue();
  }
  return UIElementObject::property(name);
}

// Goes by the workspace's record, not by the accessibility probe of the base class.
bool ProcessObject::exists() {
  auto app = platform::appkit::RunningApplication::withProcessIdentifier(pid_);
  return app && !app->isTerminated();
}

// --- Attributes ---

ScriptValue AttributeObject::property(const std::string& name) {
  if (name == "name") return ScriptValue(name_);
  // The owner's specifier is passed on, not the attribute's, so an element held in the value is
  // named as a part of the owning element.
  if (name == "value")
    return readAttribute(element_, name_, fmt::format("value of {}", specifier()), owner_);
  return ScriptObject::property(name);
}

void AttributeObject::setProperty(const std::string& name, const ScriptValue& value) {
  if (name != "value") return ScriptObject::setProperty(name, value);
  writeAttribute(element_, name_, value, fmt::format("value of {}", specifier()));
}

std::string AttributeObject::specifier() const {
  return fmt::format("attribute \"{}\" of {}", name_, owner_);
}

// --- Login items ---

ScriptValue LoginItemObject::property(const std::string& name) {
  // The list is read again for each property, so changes made elsewhere show at once. The item is
  // looked up before the property name is examined, so even "name" fails once the item is deleted.
  auto items = loginItemsOrFail();
  const LoginItem* item = findItem(items, name_);
  // This code is borrowed because fail turns it into the "Can't get" error.
  if (!item) fail(ax::kAXErrorInvalidUIElement, specifier());
  if (name == "name") return ScriptValue(item->name);
  if (name == "path") return ScriptValue(item->path);
  if (name == "hidden") return ScriptValue(item->hidden);
  if (name == "kind") return ScriptValue("Application");
  return ScriptObject::property(name);
}

// Uses the list directly and not loginItemsOrFail, so a damaged file answers false instead of
// raising an error.
bool LoginItemObject::exists() {
  auto items = LoginItems::list();
  return items && findItem(*items, name_);
}

void LoginItemObject::remove() {
  // Called only for the error it raises on a damaged file, which the plain false from the removal
  // below couldn't tell apart from an absent item.
  loginItemsOrFail();
  if (!LoginItems::remove(name_)) fail(ax::kAXErrorInvalidUIElement, specifier());
}

std::string LoginItemObject::specifier() const {
  return fmt::format("login item \"{}\" of application \"System Events\"", name_);
}

}  // namespace sim
