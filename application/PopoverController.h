#pragma once
// Opens the gain popover at a screen point: a new transient popover, without
// animation, to the right of a borderless, transparent 3 × 30 point anchor
// window placed at the point. Closing it (a click outside) brings Logic Pro
// back to the front and closes the anchor.
//
// Create it with std::make_shared; the caller may drop it as soon as
// showPopover returns: a shown popover keeps itself alive.

#include <memory>

#include "platform/appkit/Popover.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/Screen.h"

namespace Brindlemoor {

class System;

class PopoverController : public platform::appkit::Object {
 public:
  // Starts with an empty popover.
  PopoverController();

  // The popover last shown (or the empty one). Main thread.
  std::shared_ptr<platform::appkit::Popover> popoverView() const { return popoverView_; }

  // Shows a new popover at `point` (screen coordinates). Windows are built on
  // the main thread only: called from another thread, the work is posted to
  // the main queue. An anchor resource without a window or content view stops
  // the program, naming it.
  void showPopover(std::shared_ptr<System> system, platform::appkit::Point point);

 private:
  void showPopoverOnMain(std::shared_ptr<System> system, platform::appkit::Point point);

  std::shared_ptr<platform::appkit::Popover> popoverView_;
};

}  // namespace Brindlemoor
