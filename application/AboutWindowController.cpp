/*
 * Fills in the About window and forwards its key-commands button. The constructor registers
 * outlets and action by name, windowDidLoad then writes the version into the label, and a click
 * travels through the delegate to the status item controller.
 */
#include "application/AboutWindowController.h"

#include "application/AppDelegate.h"
#include "application/StatusBarItemController.h"
#include "platform/foundation/Bundle.h"
#include "platform/log/Fatal.h"

namespace Brindlemoor {

namespace appkit = platform::appkit;

AboutWindowController::AboutWindowController()
    : WindowController(std::string("AboutWindowController")), appDelegate_(AppDelegate::shared()) {
  // These names must match the ones used in the interface resource.
  addOutlet("alwaysShowButton", &alwaysShowButton);
  addOutlet("versionLabel", &versionLabel);
  addAction("setKeyCommands:", [this](Object* sender) { setKeyCommands(sender); });
}

void AboutWindowController::windowDidLoad() {
  WindowController::windowDidLoad();
  auto label = appkit::requireOutlet(versionLabel, "versionLabel");
  auto version =
      platform::foundation::Bundle::main()->stringForInfoKey("CFBundleShortVersionString");
  if (!version) platform::fatalError("The bundle has no CFBundleShortVersionString");
  label->setStringValue(*version);
}

void AboutWindowController::setKeyCommands(Object*) {
  // The strong pointer keeps the delegate alive for the whole call.
  auto delegate = appDelegate();
  if (!delegate) return;
  if (auto statusController = delegate->statusBarItemController()) {
    statusController->showPreferencesWindow(this);
  }
}

}  // namespace Brindlemoor
