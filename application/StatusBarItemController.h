#pragma once
// The application's status item in the menu bar, its menu, and the windows
// it opens. Each window controller is created from its interface resource on
// first use and kept for the rest of the run, so a window keeps its contents
// and position between showings.
//
// One instance lives for the whole run, owned by the AppDelegate and linked
// with System both ways at start-up. Main thread only, like all user
// interface.

#include <memory>
#include <optional>
#include <string>

#include "application/VersionCheck.h"

#include "platform/appkit/Responder.h"
#include "platform/appkit/StatusItem.h"

namespace Brindlemoor {

class AboutWindowController;
class PreferencesWindowController;
class System;
class UpdateWindowController;

class StatusBarItemController : public platform::appkit::Responder {
 public:
  // Puts a variable-length status item showing "statusbar-icon" into the
  // system status bar and gives it the menu (buildMenu). The application's
  // interface resources that are not registered yet are registered first.
  static std::shared_ptr<StatusBarItemController> create();

  const std::shared_ptr<platform::appkit::StatusItem>& statusBarItem() const {
    return statusBarItem_;
  }

  // Held strongly: System refers back to this controller only weakly.
  std::shared_ptr<System> system() const { return system_; }
  void setSystem(std::shared_ptr<System> system) { system_ = std::move(system); }

  // None until the window is first shown.
  std::shared_ptr<AboutWindowController> aboutWindowController() const {
    return aboutWindowController_;
  }
  std::shared_ptr<PreferencesWindowController> preferencesWindowController() const {
    return preferencesWindowController_;
  }
  std::shared_ptr<UpdateWindowController> updateWindowController() const {
    return updateWindowController_;
  }

  // The status item's menu: "About Brindlemoor", "Check for Updates...", a
  // separator, "Preferences...", "Online Help...", a separator and "Quit
  // Brindlemoor" (which goes up the responder chain to the application).
  void buildMenu();

  // Show the window (creating its controller on first use, floating and
  // centred), bringing this application forward first. Not being able to
  // come forward stops the program for the About and Preferences windows and
  // only logs "Couldn't activate Brindlemoor" for the update window.
  void showAboutWindow(platform::appkit::Object* sender);
  void showUpdateWindow(platform::appkit::Object* sender);
  // The update window for a document a check has just fetched, so the
  // window fetches nothing itself.
  void showUpdateWindow(platform::appkit::Object* sender,
                        const std::optional<LatestVersionInfo>& latest);
  void showPreferencesWindow(platform::appkit::Object* sender);
  // "Check for Updates...": fetches the version document on a worker and,
  // back on the main thread, shows the update window for any newer version,
  // skipped or not, or an alert saying the application is up to date, the
  // server could not be reached or its answer could not be read. Returns at
  // once. Chosen again while a check is under way (a silent server), it
  // starts nothing: the check under way answers for it.
  void checkForUpdates(platform::appkit::Object* sender);
  // Opens the online help page in the browser.
  void openHelpURL(platform::appkit::Object* sender);

 private:
  StatusBarItemController();
  // The menu item's answer to one fetch (main thread).
  void showCheckResult(const VersionFetch& fetched);

  std::shared_ptr<platform::appkit::StatusItem> statusBarItem_;
  std::shared_ptr<AboutWindowController> aboutWindowController_;
  std::shared_ptr<PreferencesWindowController> preferencesWindowController_;
  std::shared_ptr<UpdateWindowController> updateWindowController_;
  std::shared_ptr<System> system_;
  // A check chosen from the menu has not answered yet. Main thread only.
  bool checkUnderWay_ = false;
};

// Opens `url` with the shared workspace (the browser for a web address);
// logs "Unable to open URL: " and the address when the workspace refuses.
void openURL(const std::string& url);

}  // namespace Brindlemoor
