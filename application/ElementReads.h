#pragma once
// Reads of another application's elements for the automation, where a read
// that fails or has no value only means the element at hand is not there:
// every AXError is swallowed and answered as none, false or null. Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "AXLayer/UIElement.h"

namespace Brindlemoor::ElementReads {

using AXLayer::UIElementRef;
using Elements = std::vector<UIElementRef>;

// The attribute as T; none for a null element or any failure.
template <typename T>
std::optional<T> read(const UIElementRef& element, AXLayer::Attribute attribute) {
  if (!element) return std::nullopt;
  try {
    return element->readAttribute<T>(attribute);
  } catch (const AXLayer::AXError&) {
    return std::nullopt;
  }
}

// "AXChildren" as elements; none when it cannot be read or holds anything
// that is no element.
std::optional<Elements> children(const UIElementRef& element);

// The element at `index`, or null when the list is too short.
UIElementRef at(const Elements& list, std::size_t index);
// The same for a list that may be missing.
UIElementRef at(const std::optional<Elements>& list, std::size_t index);

// True when the element's "AXRole" is `role`.
bool hasRole(const UIElementRef& element, AXLayer::Role role);

// "AXValue" as a finite number; none for text, other values and failures.
std::optional<double> finiteNumber(const UIElementRef& element);

}  // namespace Brindlemoor::ElementReads
