#include "platform/appkit/WindowController.h"

#include "platform/appkit/InterfaceResources.h"

namespace platform::appkit {

WindowController::WindowController(std::string windowNibName)
    : windowNibName_(std::move(windowNibName)) {}

// The window learns its controller when the window is first asked for: no
// shared pointer to the controller exists while it is being made.
WindowController::WindowController(std::shared_ptr<Window> window)
    : window_(std::move(window)), loaded_(true) {}

std::shared_ptr<Window> WindowController::window() {
  if (!loaded_) {
    loaded_ = true;
    auto self = sharedAs<WindowController>();
    setWindow(loadWindowResource(windowNibName_, self));
    if (window_) windowDidLoad();
  } else if (window_ && window_->windowController().get() != this) {
    window_->setWindowController(sharedAs<WindowController>());
  }
  return window_;
}

void WindowController::setWindow(std::shared_ptr<Window> window) {
  window_ = std::move(window);
  if (window_) window_->setWindowController(sharedAs<WindowController>());
}

void WindowController::showWindow(Object*) {
  if (auto w = window()) w->makeKeyAndOrderFront(this);
}

void WindowController::close() {
  if (window_) window_->close();
}

}  // namespace platform::appkit
