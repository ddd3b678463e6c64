#pragma once
// The decoded form of a value read from an element: an element, a point, a
// size, a rectangle, a range, an error code, or any other platform object
// (text, number, Boolean, array, dictionary, URL, null) exactly as the
// platform gave it. Also what callers hand to UIElement::writeAttribute.
//
// as<T>() hands the value over as the type a caller names, checked: a value
// of another type is none. Text never reads as a number nor a number as text;
// an integer type reads only a whole number within its range.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "AXLayer/AXError.h"
#include "platform/ax/Value.h"

namespace AXLayer {

class UIElement;
using UIElementRef = std::shared_ptr<UIElement>;

// The platform's own objects (CFTypeRef) and value-box contents.
using PlatformObject = platform::ax::Value;
using Point = platform::ax::Point;
using Size = platform::ax::Size;
using Rect = platform::ax::Rect;
using Range = platform::ax::Range;

class AttributeValue {
 public:
  enum class Kind { object, element, point, size, rect, range, error };

  // The platform's null object.
  AttributeValue() = default;
  AttributeValue(PlatformObject object) : data_(std::move(object)) {}
  // An element; a subclass's wrapper is taken as it is.
  template <typename E>
  requires std::is_convertible_v<std::shared_ptr<E>, UIElementRef> AttributeValue(
      std::shared_ptr<E> element)
      : data_(UIElementRef(std::move(element))) {}
  AttributeValue(Point p) : data_(p) {}
  AttributeValue(Size s) : data_(s) {}
  AttributeValue(Rect r) : data_(r) {}
  AttributeValue(Range r) : data_(r) {}
  AttributeValue(AXError e) : data_(e) {}
  // Plain values become the platform objects they naturally convert to.
  AttributeValue(std::string text) : data_(PlatformObject::text(std::move(text))) {}
  AttributeValue(const char* text) : data_(PlatformObject::text(text)) {}
  AttributeValue(bool b) : data_(PlatformObject::boolean(b)) {}
  template <typename N>
  requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>) AttributeValue(N number)
      : data_(PlatformObject::number(static_cast<double>(number))) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  const PlatformObject* asObject() const { return std::get_if<PlatformObject>(&data_); }
  const UIElementRef* asElement() const { return std::get_if<UIElementRef>(&data_); }
  const Point* asPoint() const { return std::get_if<Point>(&data_); }
  const Size* asSize() const { return std::get_if<Size>(&data_); }
  const Rect* asRect() const { return std::get_if<Rect>(&data_); }
  const Range* asRange() const { return std::get_if<Range>(&data_); }
  const AXError* asError() const { return std::get_if<AXError>(&data_); }

  template <typename T>
  std::optional<T> as() const;

  // Elements compare as UIElement does (the platform's equality).
  bool operator==(const AttributeValue& other) const;

  // A readable form for summaries and logs.
  std::string debugDescription() const;

 private:
  // Order matches Kind.
  std::variant<PlatformObject, UIElementRef, Point, Size, Rect, Range, AXError> data_;
};

template <typename T>
std::optional<T> AttributeValue::as() const {
  auto some = [](const auto* p) -> std::optional<T> {
    if (!p) return std::nullopt;
    return T(*p);
  };
  const PlatformObject* object = asObject();
  if constexpr (std::is_same_v<T, AttributeValue>) {
    return *this;
  } else if constexpr (std::is_same_v<T, UIElementRef>) {
    return some(asElement());
  } else if constexpr (std::is_same_v<T, Point>) {
    return some(asPoint());
  } else if constexpr (std::is_same_v<T, Size>) {
    return some(asSize());
  } else if constexpr (std::is_same_v<T, Rect>) {
    return some(asRect());
  } else if constexpr (std::is_same_v<T, Range>) {
    return some(asRange());
  } else if constexpr (std::is_same_v<T, AXError>) {
    return some(asError());
  } else if constexpr (std::is_same_v<T, PlatformObject>) {
    return some(object);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return some(object ? object->asText() : nullptr);
  } else if constexpr (std::is_same_v<T, bool>) {
    return some(object ? object->asBoolean() : nullptr);
  } else if constexpr (std::is_same_v<T, platform::ax::Array>) {
    return some(object ? object->asArray() : nullptr);
  } else if constexpr (std::is_same_v<T, platform::ax::Dictionary>) {
    return some(object ? object->asDictionary() : nullptr);
  } else if constexpr (std::is_same_v<T, platform::ax::URL>) {
    return some(object ? object->asURL() : nullptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    return some(object ? object->asNumber() : nullptr);
  } else if constexpr (std::is_integral_v<T>) {
    const double* n = object ? object->asNumber() : nullptr;
    // Whole numbers inside T's range only; the upper bound is exclusive
    // because T's maximum may round up when widened to double.
    if (!n || *n != std::trunc(*n) || *n < static_cast<double>(std::numeric_limits<T>::min()) ||
        *n >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0) {
      return std::nullopt;
    }
    return static_cast<T>(*n);
  } else {
    static_assert(!sizeof(T), "no conversion of an attribute value to this type");
  }
}

}  // namespace AXLayer
