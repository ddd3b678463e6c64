#pragma once
// The element that stands for the whole screen. Its one shared instance finds
// the element under a screen point, whatever process owns it, and carries
// the messaging timeout that is the default for every element.

#include <memory>

#include "AXLayer/UIElement.h"

namespace AXLayer {

class SystemWideElement : public UIElement {
 public:
  using UIElement::UIElement;

  // The shared instance: made on first use (safe when the first uses race)
  // and kept for the life of the process.
  static const std::shared_ptr<SystemWideElement>& shared();
};

inline const std::shared_ptr<SystemWideElement>& sharedSystemWide() {
  return SystemWideElement::shared();
}

}  // namespace AXLayer
