#include "application/ElementReads.h"

#include <cmath>

namespace Brindlemoor::ElementReads {

std::optional<Elements> children(const UIElementRef& element) {
  if (!element) return std::nullopt;
  try {
    return element->readArrayAttribute<UIElementRef>(AXLayer::Attribute::children);
  } catch (const AXLayer::AXError&) {
    return std::nullopt;
  }
}

UIElementRef at(const Elements& list, std::size_t index) {
  return index < list.size() ? list[index] : nullptr;
}

UIElementRef at(const std::optional<Elements>& list, std::size_t index) {
  return list ? at(*list, index) : nullptr;
}

bool hasRole(const UIElementRef& element, AXLayer::Role role) {
  if (!element) return false;
  try {
    return element->role() == role;
  } catch (const AXLayer::AXError&) {
    return false;
  }
}

std::optional<double> finiteNumber(const UIElementRef& element) {
  auto number = read<double>(element, AXLayer::Attribute::value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace Brindlemoor::ElementReads
