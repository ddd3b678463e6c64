/*
 * Wraps the platform's accessibility calls so that callers work with vocabulary cases and
 * AttributeValue instead of raw codes and objects. A typed call first becomes a call by name, the
 * result code then goes through succeeded(), which separates quiet answers from thrown ones, and
 * platform objects pass through decodeValue on the way in and encodeValue on the way out. Reads of
 * several attributes take their codes entry by entry in walkValues instead. The element handle is
 * shared by all operations and set once in the constructor; the only state that changes afterwards
 * is the messaging timeout, which has its own lock.
 */
#include "AXLayer/UIElement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "AXLayer/SystemWideElement.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/ax/Accessibility.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace AXLayer {

namespace ax = platform::ax;
using ax::AXErrorCode;

namespace {

// True on success, false for a code the operation answers quietly; any
// other code is thrown.
bool succeeded(AXErrorCode code, std::initializer_list<AXErrorCode> quiet = {}) {
  if (code == kAXErrorSuccess) return true;
  if (std::find(quiet.begin(), quiet.end(), code) != quiet.end()) return false;
  // With the default empty list a call either returns true or throws. That is why writeAttribute,
  // triggerAction, processID and readAttributeValues can drop the result without losing a failure.
  throw AXError(code);
}

// The codes that most reads answer quietly. An operation with a different rule spells out its own
// list, so adding a code here changes every caller that passes kMissing. The list and its array
// both live at namespace scope, so passing it by value leaves nothing dangling.
constexpr std::initializer_list<AXErrorCode> kMissing = {kAXErrorNoValue,
                                                         kAXErrorAttributeUnsupported};

// Keeps the order and the length of the input. An error box among the entries becomes an AXError
// value in the result; it is not thrown, unlike in walkValues.
std::vector<AttributeValue> decodeAll(const std::vector<PlatformObject>& objects) {
  std::vector<AttributeValue> out;
  out.reserve(objects.size());
  for (const auto& object : objects) out.push_back(UIElement::decodeValue(object));
  return out;
}

// The result keeps the order of the names but may be shorter, because names outside the vocabulary
// are dropped. An index into it therefore cannot be used as an index into `names`.
template <typename E>
std::vector<E> casesOf(const std::vector<std::string>& names, bool printUnknown) {
  std::vector<E> out;
  for (const auto& name : names) {
    if (auto value = fromRawValue<E>(name)) {
      out.push_back(*value);
    } else if (printUnknown) {
      platform::log::print("Unrecognized attribute: " + name);
    }
  }
  return out;
}

// Name i belongs to attribute i, with nothing dropped or reordered. The typed readAttributes
// relies on this when it files a value under attributes[i].
std::vector<std::string> namesOf(const std::vector<Attribute>& attributes) {
  std::vector<std::string> names;
  names.reserve(attributes.size());
  for (Attribute a : attributes) names.emplace_back(rawValue(a));
  return names;
}

// Walks the answer of a several-attribute read: `store(i, value)` for each
// entry that has a value. Entry i belongs to name i; the walk stops at the
// end of the shorter list so a short or long answer cannot misplace values.
template <typename Store>
void walkValues(const std::vector<std::string>& names, const std::vector<PlatformObject>& values,
                Store&& store) {
  size_t count = std::min(names.size(), values.size());
  for (size_t i = 0; i < count; ++i) {
    const PlatformObject& entry = values[i];
    if (entry.isNull()) continue;
    // Error boxes have to be caught before decoding: decodeValue would turn one into an ordinary
    // AXError value, and the caller's map would then show it as the attribute's value.
    if (const AXErrorCode* code = entry.asError()) {
      if (*code == kAXErrorNoValue || *code == kAXErrorAttributeUnsupported) continue;
      // Ends the whole walk. Values stored so far are lost with the caller's local map, so a
      // caller gets a full answer or an exception, never a part.
      throw AXError(*code);
    }
    store(i, UIElement::decodeValue(entry));
  }
}

}  // namespace

UIElement::UIElement(platform::ax::Element element) : element_(element) {}

bool UIElement::queryAccessibilityTrust(bool prompt) {
  return ax::isProcessTrustedWithOptions(
      ax::Dictionary{{ax::kAXTrustedCheckOptionPrompt, PlatformObject::boolean(prompt)}});
}

bool queryAccessibilityTrust(bool prompt) {
  return UIElement::queryAccessibilityTrust(prompt);
}

void UIElement::setMessagingTimeout(float seconds) {
  // Refused before anything is stored: the platform would answer NaN with an
  // error that stops the program, and an endless wait is no timeout.
  if (!std::isfinite(seconds)) throw AXError(kAXErrorIllegalArgument);
  // Held over both the store and the platform call. Without it, two threads setting 2 and 5 could
  // leave 5 stored while 2 is the one applied. messagingTimeout() reads the atomic without this
  // lock, so it can return a new value shortly before the platform has it.
  std::lock_guard lock(timeoutMutex_);
  if (seconds <= 0) seconds = 0;
  messagingTimeout_.store(seconds);
  AXErrorCode code = ax::setMessagingTimeout(element_, seconds);
  // When the element is gone the new value stays stored, so messagingTimeout() still returns what
  // was set last.
  if (code != kAXErrorSuccess && code != kAXErrorInvalidUIElement) {
    platform::fatalError("Unexpected error setting messaging timeout: " +
                         AXError(code).description());
  }
}

float UIElement::systemWideMessagingTimeout() {
  return sharedSystemWide()->messagingTimeout();
}

void UIElement::setSystemWideMessagingTimeout(float seconds) {
  sharedSystemWide()->setMessagingTimeout(seconds);
}

// --- Attributes ---

std::vector<std::string> UIElement::listAttributeNames() const {
  std::vector<std::string> names;
  if (!succeeded(ax::copyAttributeNames(element_, names), kMissing)) return {};
  return names;
}

std::vector<Attribute> UIElement::listAttributes() const {
  // Only this listing prints the names it leaves out; the parameterized attributes and the actions
  // go through the same helper silently.
  return casesOf<Attribute>(listAttributeNames(), true);
}

bool UIElement::supportsAttribute(Attribute attribute) const {
  return supportsAttribute(std::string(rawValue(attribute)));
}

bool UIElement::supportsAttribute(const std::string& name) const {
  std::vector<PlatformObject> none;
  // Asks for zero entries from index 0, because only the result code matters; `none` is never
  // looked at.
  AXErrorCode code = ax::copyAttributeValues(element_, name, 0, 0, none);
  // Has to come before succeeded(), whose quiet list here lacks this code and would make it throw.
  // An attribute without a value still counts as supported.
  if (code == kAXErrorNoValue) return true;
  return succeeded(code, {kAXErrorAttributeUnsupported});
}

bool UIElement::isAttributeWritable(Attribute attribute) const {
  return isAttributeWritable(std::string(rawValue(attribute)));
}

bool UIElement::isAttributeWritable(const std::string& name) const {
  bool settable = false;
  if (!succeeded(ax::isAttributeSettable(element_, name, settable), kMissing)) return false;
  return settable;
}

std::optional<AttributeValue> UIElement::readAttributeValue(const std::string& name) const {
  PlatformObject value;
  // The common path of readAttribute and readArrayValue. The value comes back decoded but not yet
  // converted to the caller's type, so a type mismatch is left for them to handle.
  if (!succeeded(ax::copyAttributeValue(element_, name, value), kMissing)) return std::nullopt;
  return decodeValue(value);
}

void UIElement::writeAttribute(Attribute attribute, const AttributeValue& value) const {
  writeAttribute(std::string(rawValue(attribute)), value);
}

void UIElement::writeAttribute(const std::string& name, const AttributeValue& value) const {
  succeeded(ax::setAttributeValue(element_, name, encodeValue(value)));
}

std::vector<PlatformObject> UIElement::readAttributeValues(
    const std::vector<std::string>& names) const {
  std::vector<PlatformObject> values;
  // With no option set, an attribute that fails comes back as an error box in its own place and
  // does not end the call. The code checked here is that of the call as a whole.
  succeeded(ax::copyMultipleAttributeValues(element_, names, 0, values));
  return values;
}

std::map<std::string, AttributeValue> UIElement::readAttributes(
    const std::vector<std::string>& names) const {
  std::map<std::string, AttributeValue> out;
  // A name given twice yields one map entry holding the last value found. The map is sorted by
  // name, so the order of the request is lost.
  walkValues(names, readAttributeValues(names),
             [&](size_t i, AttributeValue value) { out[names[i]] = std::move(value); });
  return out;
}

std::map<Attribute, AttributeValue> UIElement::readAttributes(
    const std::vector<Attribute>& attributes) const {
  std::vector<std::string> names = namesOf(attributes);
  std::map<Attribute, AttributeValue> out;
  // The keys sort by their position in the vocabulary table, whatever order was asked for.
  walkValues(names, readAttributeValues(names),
             [&](size_t i, AttributeValue value) { out[attributes[i]] = std::move(value); });
  return out;
}

std::optional<std::vector<AttributeValue>> UIElement::readArrayValue(
    const std::string& name) const {
  auto value = readAttributeValue(name);
  if (!value) return std::nullopt;
  // A value that decoded to something typed, such as a point or an element, is no plain object and
  // gives null here, so it ends in the same exception as an object that is not an array. The
  // pointers lead into `value`, which must outlive them.
  const PlatformObject* object = value->asObject();
  const ax::Array* array = object ? object->asArray() : nullptr;
  if (!array) throw AXError(kAXErrorIllegalArgument);
  return decodeAll(*array);
}

std::optional<std::vector<AttributeValue>> UIElement::readArraySliceValue(const std::string& name,
                                                                          int64_t start,
                                                                          int64_t maxCount) const {
  std::vector<PlatformObject> values;
  if (!succeeded(ax::copyAttributeValues(element_, name, start, maxCount, values), kMissing)) {
    return std::nullopt;
  }
  return decodeAll(values);
}

std::optional<int64_t> UIElement::countAttributeValues(Attribute attribute) const {
  return countAttributeValues(std::string(rawValue(attribute)));
}

std::optional<int64_t> UIElement::countAttributeValues(const std::string& name) const {
  int64_t count = 0;
  // This list differs from kMissing on purpose of the rule for counts: a missing value throws,
  // while an attribute that is no array gives none. A successful count of 0 is returned as 0 and
  // so stays distinct from none.
  if (!succeeded(ax::getAttributeValueCount(element_, name, count),
                 {kAXErrorAttributeUnsupported, kAXErrorIllegalArgument})) {
    return std::nullopt;
  }
  return count;
}

std::vector<std::string> UIElement::listParameterizedAttributeNames() const {
  std::vector<std::string> names;
  if (!succeeded(ax::copyParameterizedAttributeNames(element_, names), kMissing)) return {};
  return names;
}

std::vector<Attribute> UIElement::listParameterizedAttributes() const {
  return casesOf<Attribute>(listParameterizedAttributeNames(), false);
}

std::optional<AttributeValue> UIElement::readParameterizedValue(
    const std::string& name, const PlatformObject& parameter) const {
  PlatformObject value;
  // The parameter does not go through encodeValue, so a caller with a Range, for example, has to
  // box it as a platform object first.
  if (!succeeded(ax::copyParameterizedAttributeValue(element_, name, parameter, value), kMissing)) {
    return std::nullopt;
  }
  return decodeValue(value);
}

AttributeValue UIElement::decodeValue(const PlatformObject& object) {
  // Each decode makes a new wrapper, with its own timeout of 0, even for an element seen before.
  // Compare elements with operator==, not by pointer.
  if (const ax::Element* element = object.asElement()) {
    return AttributeValue(std::make_shared<UIElement>(*element));
  }
  switch (object.boxType()) {
    case ax::BoxType::point:
      return *object.asPoint();
    case ax::BoxType::size:
      return *object.asSize();
    case ax::BoxType::rect:
      return *object.asRect();
    case ax::BoxType::range:
      return *object.asRange();
    case ax::BoxType::error:
      // Returned as a value, not thrown. A caller that wants a failure has to look for the box
      // before decoding, as walkValues does.
      return AXError(*object.asError());
    // Not a value box, for example text or an array. The object is kept whole, so the entries of
    // an array stay undecoded until readArrayValue handles them.
    case ax::BoxType::illegal:
      break;
  }
  return object;
}

PlatformObject UIElement::encodeValue(const AttributeValue& value) {
  switch (value.kind()) {
    case AttributeValue::Kind::element: {
      const UIElementRef& element = *value.asElement();
      // An empty reference is written as a null object; dereferencing it here would crash.
      return element ? PlatformObject::element(element->element()) : PlatformObject::null();
    }
    case AttributeValue::Kind::range:
      return PlatformObject::range(value.asRange()->location, value.asRange()->length);
    case AttributeValue::Kind::point:
      return PlatformObject::point(value.asPoint()->x, value.asPoint()->y);
    case AttributeValue::Kind::rect: {
      const Rect& r = *value.asRect();
      return PlatformObject::rect(r.x, r.y, r.width, r.height);
    }
    case AttributeValue::Kind::size:
      return PlatformObject::size(value.asSize()->width, value.asSize()->height);
    case AttributeValue::Kind::error:
      return PlatformObject::error(value.asError()->code());
    case AttributeValue::Kind::object:
      break;
  }
  return *value.asObject();
}

// --- Actions ---

std::vector<std::string> UIElement::listActionNames() const {
  std::vector<std::string> names;
  if (!succeeded(ax::copyActionNames(element_, names), kMissing)) return {};
  return names;
}

std::vector<Action> UIElement::listActions() const {
  return casesOf<Action>(listActionNames(), false);
}

std::optional<std::string> UIElement::describeAction(Action action) const {
  return describeAction(std::string(rawValue(action)));
}

std::optional<std::string> UIElement::describeAction(const std::string& name) const {
  std::string description;
  if (!succeeded(ax::copyActionDescription(element_, name, description),
                 {kAXErrorNoValue, kAXErrorActionUnsupported})) {
    return std::nullopt;
  }
  return description;
}

void UIElement::triggerAction(Action action) const {
  triggerAction(std::string(rawValue(action)));
}

void UIElement::triggerAction(const std::string& name) const {
  succeeded(ax::performAction(element_, name));
}

// --- Other ---

int32_t UIElement::processID() const {
  int32_t pid = 0;
  succeeded(ax::getPid(element_, pid));
  return pid;
}

UIElementRef UIElement::hitTest(float x, float y) const {
  ax::Element found;
  // Only a missing value gives null; an element that is gone or a failed call throws. The search
  // starts from this element, so the shared system-wide one is used to look across processes.
  if (!succeeded(ax::copyElementAtPosition(element_, x, y, found), {kAXErrorNoValue})) {
    return nullptr;
  }
  return std::make_shared<UIElement>(found);
}

std::optional<Role> UIElement::role() const {
  // Text of another type also reads as none, since the conversion to a string fails before the
  // vocabulary is consulted.
  auto text = readAttribute<std::string>(Attribute::role);
  return text ? fromRawValue<Role>(*text) : std::nullopt;
}

std::optional<Subrole> UIElement::subrole() const {
  auto text = readAttribute<std::string>(Attribute::subrole);
  return text ? fromRawValue<Subrole>(*text) : std::nullopt;
}

std::string UIElement::attributeSummary() const {
  std::map<Attribute, AttributeValue> values;
  try {
    // Two separate calls, so the element can vanish between them; both stand inside the try for
    // that reason. Any AXError leads to the same text, whatever its code.
    values = readAttributes(listAttributes());
  } catch (const AXError&) {
    return "InvalidUIElement";
  }
  std::vector<std::string> entries;
  for (const auto& [attribute, value] : values) {
    entries.push_back(fmt::format("{}: {}", rawValue(attribute), value.debugDescription()));
  }
  return fmt::format("[{}]", fmt::join(entries, ", "));
}

std::string UIElement::description() const {
  // The process identifier, the role and the detail are fetched in separate tries, so the failure
  // of one still leaves the others in the text.
  std::optional<int32_t> pid;
  try {
    pid = processID();
  } catch (const AXError&) {
  }

  std::optional<Role> role;
  std::string roleName;
  try {
    role = this->role();
    // Text outside the vocabulary lands here too, so this name does not prove that the element has
    // no role.
    roleName = role ? std::string(rawValue(*role)) : "UIElementNoRole";
  } catch (const AXError& error) {
    roleName = error.code() == kAXErrorInvalidUIElement ? "InvalidUIElement" : "UnknownUIElement";
  }

  std::string detail;
  // An empty role equals neither case, so elements whose role is unknown or failed to read take
  // the last branch, which needs no attribute read.
  if (role == Role::window) {
    try {
      detail = readAttribute<std::string>(Attribute::title).value_or("");
    } catch (const AXError&) {
    }
  } else if (role == Role::application) {
    // The lookup needs the process identifier; without one, or when no running application is
    // found, the detail stays empty.
    auto running =
        pid ? platform::appkit::RunningApplication::withProcessIdentifier(*pid) : nullptr;
    if (running && running->bundleIdentifier()) detail = *running->bundleIdentifier();
  } else {
    detail = element_.description();
  }

  return fmt::format("<{} \"{}\" (pid={})>", roleName, detail,
                     pid ? std::to_string(*pid) : std::string("??"));
}

}  // namespace AXLayer
