/*
 * Turns choices in the status item's menu into windows, alerts or a browser page. Menu items carry
 * their action as text, and the constructor binds those texts to methods of this object. The
 * window actions share one template that fills the controller member they pass in and reports
 * whether the application came forward. A version check goes from checkForUpdates through a
 * background fetch to showCheckResult, which hands the fetched document to the update window or
 * runs an alert, and checkUnderWay_ stays set along that whole path.
 */
#include "application/StatusBarItemController.h"

#include <functional>

#include "application/AboutWindowController.h"
#include "application/AppConstants.h"
#include "application/PreferencesWindowController.h"
#include "application/System.h"
#include "application/UpdateWindowController.h"
#include "application/VersionCheck.h"
#include "application/WindowResources.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/Workspace.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace Brindlemoor {
namespace {

namespace appkit = platform::appkit;

// Creates the controller from its resource on first use, floating and
// centred; answers whether this application came forward (and then the
// window is shown).
template <typename Controller>
bool showWindow(std::shared_ptr<Controller>& field, appkit::Object* sender,
                const std::function<void(Controller&)>& prepare = {}) {
  // `field` is the caller's own member, so the controller outlives this call and later calls skip
  // the block: a window the user has moved is not centred again. It is also kept when activation
  // fails below, and the next attempt reuses it.
  if (!field) {
    field = std::make_shared<Controller>();
    if (auto window = field->window()) {
      window->setLevel(appkit::windowLevel::floating);
      window->center();
    }
  }
  auto me = appkit::RunningApplication::currentApplication();
  if (!me->activateWithOptions(appkit::activateIgnoringOtherApps)) return false;
  // Runs on each showing, not just the first, so a reused controller gets the new data before its
  // window appears. The default argument is an empty function, which tests false.
  if (prepare) prepare(*field);
  field->showWindow(sender);
  return true;
}

}  // namespace

StatusBarItemController::StatusBarItemController()
    : statusBarItem_(
          appkit::StatusBar::system().statusItemWithLength(appkit::variableStatusItemLength)) {
  if (auto button = statusBarItem_->button()) button->setImageName("statusbar-icon");
  // These names must match the action texts in buildMenu's table exactly. Calling with the sender
  // alone also picks the overload of showUpdateWindow that takes no fetched document.
  addAction("showAboutWindow:", [this](Object* sender) { showAboutWindow(sender); });
  addAction("showUpdateWindow:", [this](Object* sender) { showUpdateWindow(sender); });
  addAction("checkForUpdates:", [this](Object* sender) { checkForUpdates(sender); });
  addAction("showPreferencesWindow:", [this](Object* sender) { showPreferencesWindow(sender); });
  addAction("openHelpURL:", [this](Object* sender) { openHelpURL(sender); });
}

std::shared_ptr<StatusBarItemController> StatusBarItemController::create() {
  ensureInterfaceResources();
  // The constructor is private, so std::make_shared could not call it from outside the class.
  auto controller = std::shared_ptr<StatusBarItemController>(new StatusBarItemController());
  // The menu items hold their target weakly, so they need the shared pointer.
  controller->buildMenu();
  return controller;
}

void StatusBarItemController::buildMenu() {
  struct Entry {
    const char* title;  // none: a separator
    const char* action;
    bool toController;
  };
  static constexpr Entry entries[] = {
      {"About Brindlemoor", "showAboutWindow:", true},
      {"Check for Updates...", "checkForUpdates:", true},
      {nullptr, nullptr, false},
      {"Preferences...", "showPreferencesWindow:", true},
      {"Online Help...", "openHelpURL:", true},
      {nullptr, nullptr, false},
      {"Quit Brindlemoor", "terminate:", false},
  };
  auto menu = appkit::Menu::make();
  auto self = sharedAs<StatusBarItemController>();
  for (const auto& entry : entries) {
    if (!entry.title) {
      menu->addItem(appkit::MenuItem::separatorItem());
      continue;
    }
    auto item = appkit::MenuItem::make(entry.title, "");
    item->setAction(entry.action);
    if (entry.toController) item->setTarget(self);
    menu->addItem(item);
  }
  statusBarItem_->setMenu(menu);
}

void StatusBarItemController::showAboutWindow(Object*) {
  // The window gets this controller as its sender, whichever object triggered the action.
  if (!showWindow(aboutWindowController_, this)) {
    platform::fatalError("couldn't activate Brindlemoor");
  }
}

void StatusBarItemController::showPreferencesWindow(Object*) {
  if (!showWindow(preferencesWindowController_, this)) {
    platform::fatalError("couldn't activate Brindlemoor");
  }
}

void StatusBarItemController::showUpdateWindow(Object*) {
  // Shown without a check: the window fetches the document itself.
  if (!showWindow(updateWindowController_, this)) {
    platform::log::NSLog("Couldn't activate Brindlemoor");
  }
}

void StatusBarItemController::showUpdateWindow(Object*,
                                               const std::optional<LatestVersionInfo>& latest) {
  auto handOver = [&latest](UpdateWindowController& controller) {
    controller.setLatestVersionInfo(latest);
  };
  // Controller is named explicitly because a lambda is not a std::function, so deducing the type
  // from `handOver` would fail; once it is given, the lambda converts. Its reference to `latest`
  // stays valid, as showWindow calls it before returning.
  if (!showWindow<UpdateWindowController>(updateWindowController_, this, handOver)) {
    platform::log::NSLog("Couldn't activate Brindlemoor");
  }
}

void StatusBarItemController::checkForUpdates(Object*) {
  if (checkUnderWay_) return;
  checkUnderWay_ = true;
  // A weak pointer keeps a slow fetch from prolonging the controller's life; if the controller is
  // gone when the answer arrives, the answer is dropped.
  std::weak_ptr<StatusBarItemController> weak = sharedAs<StatusBarItemController>();
  fetchLatestVersionInfoInBackground([weak](const VersionFetch& fetched) {
    // The locked pointer keeps the controller alive while an alert is up, so the flag can still be
    // written afterwards.
    auto self = weak.lock();
    if (!self) return;
    // Cleared once the answer was shown: choices made while its alert is up
    // are answered by it too.
    self->showCheckResult(fetched);
    self->checkUnderWay_ = false;
  });
}

void StatusBarItemController::showCheckResult(const VersionFetch& fetched) {
  switch (compareVersions(fetched.info)) {
    case VersionComparison::updateAvailable:
    case VersionComparison::skipped:
      showUpdateWindow(this, fetched.info);
      return;
    // The comparison sees only the fetched info, while the failure text is built from the whole
    // fetch.
    case VersionComparison::failed: {
      appkit::Alert alert;
      alert.messageText = "Brindlemoor";
      alert.informativeText = versionCheckFailureText(fetched);
      alert.runModal();
      return;
    }
    case VersionComparison::upToDate: {
      appkit::Alert alert;
      alert.messageText = "Brindlemoor is up to date.";
      alert.informativeText = "Current version is " + currentAppVersion().value_or("");
      alert.runModal();
      return;
    }
  }
}

void StatusBarItemController::openHelpURL(Object*) {
  // Without a help address the choice does nothing and logs nothing; an address the workspace
  // refuses is logged by openURL.
  if (const auto& url = helpPageURL()) openURL(*url);
}

void openURL(const std::string& url) {
  if (!appkit::Workspace::shared().openURL(url)) {
    platform::log::NSLog("Unable to open URL: " + url);
  }
}

}  // namespace Brindlemoor
