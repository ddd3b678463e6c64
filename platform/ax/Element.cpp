/*
 * Turns a handle into text from its own kind, pid and id, without asking the store whether the
 * element is still alive.
 */
#include "platform/ax/Element.h"

#include <fmt/format.h>

namespace platform::ax {

std::string Element::description() const {
  switch (kind_) {
    case Kind::null:
      return "<AXUIElement null>";
    case Kind::systemWide:
      return "<AXUIElement System Wide 0x1>";
    case Kind::application:
      // An application handle carries id 0, so its printed address comes from the pid: pid 501
      // (0x1f5) gives 0x101f5.
      return fmt::format("<AXUIElement Application 0x{:x}> {{pid={}}}", 0x10000u + pid_, pid_);
    case Kind::node:
      break;
  }
  return fmt::format("<AXUIElement 0x{:x}> {{pid={}}}", id_, pid_);
}

}  // namespace platform::ax
