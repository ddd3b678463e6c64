#include "application/PopoverContentViewController.h"

#include "application/MuteSoloScript.h"

namespace Brindlemoor {

namespace appkit = platform::appkit;

PopoverContentViewController::PopoverContentViewController()
    : ViewController("PopoverContentViewController") {}

void PopoverContentViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  installKeyDownMonitor();
}

void PopoverContentViewController::installKeyDownMonitor() {
  keyDownMonitor_ = appkit::addLocalMonitorForEvents(
      appkit::eventMaskKeyDown,
      [](const appkit::Event& event) -> std::optional<appkit::Event> { return event; });
}

void PopoverContentViewController::viewWillDisappear() {
  ViewController::viewWillDisappear();
  if (keyDownMonitor_) appkit::removeMonitor(*keyDownMonitor_);
}

void PopoverContentViewController::viewDidDisappear() {
  ViewController::viewDidDisappear();
  // The anchor has served its purpose; left open it would pile up a window
  // per showing.
  if (anchorWindowController) anchorWindowController->close();
  activateLogic();
}

}  // namespace Brindlemoor
