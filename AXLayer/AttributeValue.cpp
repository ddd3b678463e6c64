/*
 * Compares attribute values and renders them as text, in both cases choosing the treatment by the
 * kind of value held.
 */
#include "AXLayer/AttributeValue.h"

#include <fmt/format.h>

#include "AXLayer/UIElement.h"

namespace AXLayer {

bool AttributeValue::operator==(const AttributeValue& other) const {
  if (kind() != other.kind()) return false;
  // Comparing the variants directly would compare shared pointers, making two wrappers of one
  // platform element unequal. The elements themselves are compared instead; a null one equals only
  // another null.
  if (kind() == Kind::element) {
    const UIElementRef& a = *asElement();
    const UIElementRef& b = *other.asElement();
    if (!a || !b) return !a && !b;
    return *a == *b;
  }
  return data_ == other.data_;
}

std::string AttributeValue::debugDescription() const {
  switch (kind()) {
    case Kind::element: {
      const UIElementRef& element = *asElement();
      return element ? element->description() : "nil";
    }
    case Kind::point:
      return fmt::format("(x: {}, y: {})", asPoint()->x, asPoint()->y);
    case Kind::size:
      return fmt::format("(width: {}, height: {})", asSize()->width, asSize()->height);
    case Kind::rect: {
      const Rect& r = *asRect();
      return fmt::format("(x: {}, y: {}, width: {}, height: {})", r.x, r.y, r.width, r.height);
    }
    case Kind::range:
      return fmt::format("(location: {}, length: {})", asRange()->location, asRange()->length);
    case Kind::error:
      return asError()->description();
    case Kind::object:
      break;
  }
  // Kind::object lands here, after the switch, so every path returns a string.
  return asObject()->debugDescription();
}

}  // namespace AXLayer
