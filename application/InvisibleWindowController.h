#pragma once
// The controller of the gain popover's anchor: a window loaded from the
// interface resource "InvisibleWindowController", which must give it a
// content view. PopoverController makes it borderless, transparent and
// 3 × 30 points at the pointer. Create it with std::make_shared. Main thread
// only.

#include "platform/appkit/WindowController.h"

namespace Brindlemoor {

class InvisibleWindowController : public platform::appkit::WindowController {
 public:
  InvisibleWindowController() : WindowController(std::string("InvisibleWindowController")) {}
};

}  // namespace Brindlemoor
