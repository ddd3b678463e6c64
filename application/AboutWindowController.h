#pragma once
// The About window: the application's version, and a key-commands button
// that opens the Preferences window. Loaded once from the interface resource
// "AboutWindowController", which connects the outlets `alwaysShowButton` (a
// check box this controller leaves alone) and `versionLabel`, and wires the
// key-commands button to "setKeyCommands:".
//
// Created and kept by StatusBarItemController; create it with
// std::make_shared. Main thread only.

#include <memory>

#include "platform/appkit/Button.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/WindowController.h"

namespace Brindlemoor {

class AppDelegate;

class AboutWindowController : public platform::appkit::WindowController {
 public:
  // Takes the shared application's delegate when it is the AppDelegate.
  AboutWindowController();

  // The delegate taken at creation; null when it was not the AppDelegate.
  // Held weakly: the delegate owns the status item controller that owns this.
  std::shared_ptr<AppDelegate> appDelegate() const { return appDelegate_.lock(); }

  std::weak_ptr<platform::appkit::Button> alwaysShowButton;
  std::weak_ptr<platform::appkit::TextField> versionLabel;

  // Shows the bundle's "CFBundleShortVersionString" in the version label,
  // unchanged. Without the label or the version the program stops, naming
  // what is missing (a packaging fault).
  void windowDidLoad() override;
  // The key-commands button: shows the Preferences window through the
  // delegate's status item controller; nothing without either.
  virtual void setKeyCommands(platform::appkit::Object* sender);

 private:
  std::weak_ptr<AppDelegate> appDelegate_;
};

}  // namespace Brindlemoor
