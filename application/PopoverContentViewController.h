#pragma once
// The content of the gain popover, loaded from the view resource
// "PopoverContentViewController". While its view is shown it watches key-down
// events without consuming any; as the popover closes it removes that
// monitor, closes the popover's anchor window and brings Logic Pro back to
// the front (hiding the other applications).
//
// Create it with std::make_shared. Main thread only.

#include <memory>
#include <optional>

#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/ViewController.h"
#include "platform/appkit/WindowController.h"

namespace Brindlemoor {

class System;

class PopoverContentViewController : public platform::appkit::ViewController {
 public:
  PopoverContentViewController();

  // Handed over by PopoverController::showPopover and not read here. Both
  // are held weakly: the popover holds this controller as its content, and
  // the delegate owns System (with its daily timer), which a popover left in
  // the platform's hands must not keep alive.
  std::weak_ptr<platform::appkit::Popover> popoverView;
  std::weak_ptr<System> system;
  // The anchor window's controller, closed when the popover has closed.
  std::shared_ptr<platform::appkit::WindowController> anchorWindowController;

  // The token of the key-down monitor; kept after the monitor is removed.
  const std::optional<platform::appkit::MonitorToken>& keyDownMonitor() const {
    return keyDownMonitor_;
  }

  void viewDidLoad() override;
  // Adds the local key-down monitor, which passes every event on unchanged.
  virtual void installKeyDownMonitor();
  void viewWillDisappear() override;
  void viewDidDisappear() override;

 private:
  std::optional<platform::appkit::MonitorToken> keyDownMonitor_;
};

}  // namespace Brindlemoor
