#pragma once
// UIElement: one accessibility element of another process, wrapped for typed
// access. Every operation is one synchronous call into the accessibility API
// on the calling thread; nothing is cached. Each operation has a fixed rule
// for which result codes mean "no answer" (none, false or an empty list);
// every other non-zero code is thrown as AXError. -25202 InvalidUIElement
// (the element is gone) is thrown by every operation except the messaging
// timeout store, description() and attributeSummary().
//
// Operations that take a vocabulary case pass its raw string to the form
// that takes the name as text. Wrappers are made with std::make_shared and
// shared freely; a wrapper may be used from any thread.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AXLayer/AXError.h"
#include "AXLayer/Action.h"
#include "AXLayer/Attribute.h"
#include "AXLayer/AttributeValue.h"
#include "AXLayer/Role.h"
#include "AXLayer/Subrole.h"
#include "platform/ax/Element.h"

namespace AXLayer {

class UIElement {
 public:
  // Takes a reference on `element`; the messaging timeout starts at 0 (the
  // platform's default) and nothing is applied.
  explicit UIElement(platform::ax::Element element);
  virtual ~UIElement() = default;
  UIElement(const UIElement&) = delete;
  UIElement& operator=(const UIElement&) = delete;

  const platform::ax::Element& element() const { return element_; }

  // Whether this process may use the accessibility API; with `prompt` the
  // platform asks the user when it may not.
  static bool queryAccessibilityTrust(bool prompt);

  // Seconds to wait for the element's process; 0 is the platform's default.
  // A store clamps values <= 0 to 0 and applies the value at once; the
  // platform answering -25202 (the element is gone) is accepted, any other
  // failure stops the program. A value that is not finite (NaN, ±infinity)
  // throws AXError kAXErrorIllegalArgument and changes nothing. Safe from any
  // thread.
  float messagingTimeout() const { return messagingTimeout_.load(); }
  void setMessagingTimeout(float seconds);
  // The shared system-wide element's timeout, the default for every element.
  static float systemWideMessagingTimeout();
  static void setSystemWideMessagingTimeout(float seconds);

  // --- Attributes ---
  // The element's attributes in the platform's order. The typed form leaves
  // names outside the vocabulary out, printing "Unrecognized attribute: "
  // and the name for each. None for -25212 and -25205: empty.
  std::vector<Attribute> listAttributes() const;
  std::vector<std::string> listAttributeNames() const;

  // True when the element has the attribute, with a value or not; false for
  // -25205 AttributeUnsupported.
  bool supportsAttribute(Attribute attribute) const;
  bool supportsAttribute(const std::string& name) const;

  // False also for -25212 and -25205.
  bool isAttributeWritable(Attribute attribute) const;
  bool isAttributeWritable(const std::string& name) const;

  // The decoded value as T (AttributeValue::as); none when the element lacks
  // the attribute (-25205), it has no value (-25212), or the value is of
  // another type than T.
  template <typename T = AttributeValue>
  std::optional<T> readAttribute(Attribute attribute) const {
    return readAttribute<T>(std::string(rawValue(attribute)));
  }
  template <typename T = AttributeValue>
  std::optional<T> readAttribute(const std::string& name) const {
    auto value = readAttributeValue(name);
    if (!value) return std::nullopt;
    return value->as<T>();
  }

  // Encodes the value (encodeValue) and writes it; every failure throws.
  void writeAttribute(Attribute attribute, const AttributeValue& value) const;
  void writeAttribute(const std::string& name, const AttributeValue& value) const;

  // Several attributes in one call: a map holding only those that have a
  // value. An entry with an error other than -25212 or -25205 throws it.
  template <std::same_as<Attribute>... More>
  std::map<Attribute, AttributeValue> readAttributes(Attribute first, More... more) const {
    return readAttributes(std::vector<Attribute>{first, more...});
  }
  std::map<Attribute, AttributeValue> readAttributes(
      const std::vector<Attribute>& attributes) const;
  std::map<std::string, AttributeValue> readAttributes(const std::vector<std::string>& names) const;
  // The platform's answer as it is: one object per name, in order, null
  // objects and error boxes included.
  std::vector<PlatformObject> readAttributeValues(const std::vector<std::string>& names) const;

  // An array attribute with each entry decoded as T. None for -25212 and
  // -25205; a value that is no array, or an entry that is no T, throws
  // -25201 IllegalArgument.
  template <typename T = AttributeValue>
  std::optional<std::vector<T>> readArrayAttribute(Attribute attribute) const {
    return readArrayAttribute<T>(std::string(rawValue(attribute)));
  }
  template <typename T = AttributeValue>
  std::optional<std::vector<T>> readArrayAttribute(const std::string& name) const {
    return entriesAs<T>(readArrayValue(name));
  }
  // At most `maxCount` entries from `start` on.
  template <typename T = AttributeValue>
  std::optional<std::vector<T>> readArrayAttributeSlice(Attribute attribute, int64_t start,
                                                        int64_t maxCount) const {
    return readArrayAttributeSlice<T>(std::string(rawValue(attribute)), start, maxCount);
  }
  template <typename T = AttributeValue>
  std::optional<std::vector<T>> readArrayAttributeSlice(const std::string& name, int64_t start,
                                                        int64_t maxCount) const {
    return entriesAs<T>(readArraySliceValue(name, start, maxCount));
  }

  // The length of an array attribute; none for -25205 and -25201 (no
  // array), while -25212 NoValue throws.
  std::optional<int64_t> countAttributeValues(Attribute attribute) const;
  std::optional<int64_t> countAttributeValues(const std::string& name) const;

  // Parameterized attributes: the names (typed form: unknown names left out
  // silently) and a value for a parameter, which is passed as given.
  std::vector<Attribute> listParameterizedAttributes() const;
  std::vector<std::string> listParameterizedAttributeNames() const;
  template <typename T = AttributeValue>
  std::optional<T> readParameterizedAttribute(Attribute attribute,
                                              const PlatformObject& parameter) const {
    return readParameterizedAttribute<T>(std::string(rawValue(attribute)), parameter);
  }
  template <typename T = AttributeValue>
  std::optional<T> readParameterizedAttribute(const std::string& name,
                                              const PlatformObject& parameter) const {
    auto value = readParameterizedValue(name, parameter);
    if (!value) return std::nullopt;
    return value->as<T>();
  }

  // Platform object to AttributeValue: elements become plain UIElements,
  // point, size, rectangle, range and error boxes their values; anything
  // else is kept as it is.
  static AttributeValue decodeValue(const PlatformObject& object);
  // The reverse, before a write: an element's platform element, value boxes
  // for points, sizes, rectangles and ranges, other objects as they are.
  static PlatformObject encodeValue(const AttributeValue& value);

  // --- Actions ---
  // Typed form: unknown names left out. None for -25212 and -25205: empty.
  std::vector<Action> listActions() const;
  std::vector<std::string> listActionNames() const;
  // None for -25212 and -25206 ActionUnsupported.
  std::optional<std::string> describeAction(Action action) const;
  std::optional<std::string> describeAction(const std::string& name) const;
  // Every failure throws, -25206 ActionUnsupported included.
  void triggerAction(Action action) const;
  void triggerAction(const std::string& name) const;

  // --- Other ---
  int32_t processID() const;
  // The deepest element under a screen point, as a plain UIElement; null
  // when the platform finds nothing there (-25212).
  virtual UIElementRef hitTest(float x, float y) const;

  // The role and subrole attributes as vocabulary cases; none when there is
  // no value or the text is outside the vocabulary. Failures throw.
  std::optional<Role> role() const;
  std::optional<Subrole> subrole() const;

  // Every known attribute with its value, as text; "InvalidUIElement" when
  // listing or reading fails.
  std::string attributeSummary() const;

  // "<AXWindow \"Song - Tracks\" (pid=42)>": the role (or "InvalidUIElement",
  // "UnknownUIElement", "UIElementNoRole"), the window title or the
  // application's bundle identifier or the platform's text for the element,
  // and the process identifier ("??" when unknown). Never throws.
  std::string description() const;

  // Equal when the platform says both name the same element, whatever the
  // wrappers' classes.
  bool operator==(const UIElement& other) const { return element_ == other.element_; }

 private:
  std::optional<AttributeValue> readAttributeValue(const std::string& name) const;
  std::optional<std::vector<AttributeValue>> readArrayValue(const std::string& name) const;
  std::optional<std::vector<AttributeValue>> readArraySliceValue(const std::string& name,
                                                                 int64_t start,
                                                                 int64_t maxCount) const;
  std::optional<AttributeValue> readParameterizedValue(const std::string& name,
                                                       const PlatformObject& parameter) const;

  template <typename T>
  static std::optional<std::vector<T>> entriesAs(
      std::optional<std::vector<AttributeValue>> entries) {
    if (!entries) return std::nullopt;
    std::vector<T> out;
    out.reserve(entries->size());
    for (const auto& entry : *entries) {
      auto typed = entry.template as<T>();
      if (!typed) throw AXError(kAXErrorIllegalArgument);
      out.push_back(std::move(*typed));
    }
    return out;
  }

  platform::ax::Element element_;
  std::atomic<float> messagingTimeout_{0};
  // Keeps the stored timeout and the one applied to the platform in step.
  std::mutex timeoutMutex_;
};

// The same as UIElement::queryAccessibilityTrust.
bool queryAccessibilityTrust(bool prompt);

}  // namespace AXLayer

template <>
struct fmt::formatter<AXLayer::UIElement> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const AXLayer::UIElement& element, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(element.description(), ctx);
  }
};
