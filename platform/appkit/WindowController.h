#pragma once
// Stand-in for NSWindowController: owns one window, made from the interface
// resource it was created with (initWithWindowNibName:) the first time the
// window is asked for, or handed over (initWithWindow:). Loading the window
// runs windowDidLoad once. Create controllers with std::make_shared: loading
// hands the resource a shared pointer to the controller as owner.
// Main thread only.

#include <memory>
#include <string>

#include "platform/appkit/Responder.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {

class WindowController : public Responder {
 public:
  // initWithWindowNibName:
  explicit WindowController(std::string windowNibName);
  // initWithWindow: (the window may be null).
  explicit WindowController(std::shared_ptr<Window> window);

  const std::string& windowNibName() const { return windowNibName_; }

  // The window, loaded from the resource on first use; null when the
  // resource is missing or made no window.
  std::shared_ptr<Window> window();
  bool isWindowLoaded() const { return loaded_; }
  void setWindow(std::shared_ptr<Window> window);

  // Runs once, after the window was loaded from its resource.
  virtual void windowDidLoad() {}
  // Loads the window when needed and shows it in front as the key window.
  virtual void showWindow(Object* sender);
  // Closes the window; the controller keeps it.
  void close();

 private:
  std::string windowNibName_;
  std::shared_ptr<Window> window_;
  bool loaded_ = false;
};

}  // namespace platform::appkit
