#include "application/StatusBarItemController.h"

#include "application/System.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Window.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace Brindlemoor {
namespace {

using platform::appkit::WindowController;

constexpr double variableStatusItemLength = -1;
constexpr int floatingWindowLevel = 3;

// Creates the controller from its resource on first use; answers whether
// this application came forward (and then the window is shown).
bool showWindow(std::shared_ptr<WindowController>& field, const char* resourceName,
                platform::appkit::Object* sender) {
  if (!field) {
    field = std::make_shared<WindowController>(resourceName);
    if (auto window = field->window()) {
      window->setLevel(floatingWindowLevel);
      window->center();
    }
  }
  auto me = platform::appkit::RunningApplication::currentApplication();
  if (!me->activateWithOptions(platform::appkit::activateIgnoringOtherApps)) return false;
  field->showWindow(sender);
  return true;
}

}  // namespace

StatusBarItemController::StatusBarItemController()
    : statusBarItem_(
          platform::appkit::StatusBar::system().statusItemWithLength(variableStatusItemLength)) {
  if (auto button = statusBarItem_->button()) button->setImageName("statusbar-icon");
  addAction("showAboutWindow:", [this](Object* sender) { showAboutWindow(sender); });
  addAction("showUpdateWindow:", [this](Object* sender) { showUpdateWindow(sender); });
}

std::shared_ptr<StatusBarItemController> StatusBarItemController::create() {
  return std::shared_ptr<StatusBarItemController>(new StatusBarItemController());
}

void StatusBarItemController::showAboutWindow(platform::appkit::Object*) {
  if (!showWindow(aboutWindowController_, "AboutWindowController", this)) {
    platform::fatalError("couldn't activate Brindlemoor");
  }
}

void StatusBarItemController::showUpdateWindow(platform::appkit::Object*) {
  if (!showWindow(updateWindowController_, "UpdateWindowController", this)) {
    platform::log::NSLog("Couldn't activate Brindlemoor");
  }
}

}  // namespace Brindlemoor
