#include "AXLayer/SystemWideElement.h"

#include "platform/ax/Accessibility.h"

namespace AXLayer {

const std::shared_ptr<SystemWideElement>& SystemWideElement::shared() {
  // Never destroyed: threads may still use it while the process exits.
  static const auto* instance = new std::shared_ptr<SystemWideElement>(
      std::make_shared<SystemWideElement>(platform::ax::createSystemWide()));
  return *instance;
}

}  // namespace AXLayer
