#pragma once
// The application's dealings with its surroundings: whether Logic Pro is the
// frontmost application (and its version), the daily update check, and the
// start at login.
//
// One System lives for the whole run, owned by the AppDelegate. Everything
// here runs on the main thread except logicVersion(), which the hot-key
// worker reads: the version is kept behind a mutex and handed out as a copy.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/RunLoop.h"

namespace Brindlemoor {

class StatusBarItemController;

class System : public std::enable_shared_from_this<System> {
 public:
  static std::shared_ptr<System> create();
  // Stops the daily timer: in the application System lives until the process
  // ends, but one that goes away must not leave its timer in the run loop.
  ~System();

  // Set once at start-up; the update check shows the update window through
  // it. Held weakly: the AppDelegate owns the controller, which holds this
  // System.
  std::shared_ptr<StatusBarItemController> statusBarItemController() const;
  void setStatusBarItemController(const std::shared_ptr<StatusBarItemController>& controller);

  // Logic Pro's version as major.minor ("10.7"), recorded by
  // detectLogicVersion(); none until Logic Pro has been seen in front. Safe
  // from any thread; take one copy per use.
  std::optional<std::string> logicVersion() const;

  // Whether Logic Pro ("com.apple.logic10") is the frontmost application with
  // a version that is not refused; records its version on the way. A refused
  // version shows the incompatible-version alert. Main thread.
  bool detectLogicVersion();

  // Schedules checkForUpdate() every 86400 s on the main run loop in the
  // common modes; the timer lives as long as this System. Main thread.
  void startUpdateTimer();
  // The automatic check: when `automaticCheckForUpdates` is on, fetches the
  // version document on a worker, then on the main thread compares the
  // versions and shows the update window (with that document) for a newer
  // version that is not skipped. Returns at once.
  void checkForUpdate();

 private:
  System() = default;

  mutable std::mutex mutex_;
  std::weak_ptr<StatusBarItemController> statusBarItemController_;
  std::optional<std::string> logicVersion_;
  std::shared_ptr<platform::dispatch::Timer> updateTimer_;
};

// major.minor of a bundle version text: "10.7.4" gives "10.7", "11" gives
// "11.0"; none unless both parts are decimal numbers ("", ".", "10.", ".5",
// "abc").
std::optional<std::string> logicMajorMinor(const std::string& bundleVersion);

// Deletes the launch agent an older installation left in the user's Library
// folder; logs "Launchd file removed." when it was removed, the error when
// the removal failed.
void removeLaunchAgent();

// Adds the application to the login items (when it is not there yet and sits
// at "/Applications/Brindlemoor.app"; otherwise an alert) or removes it,
// through "System Events". Main thread: it may show an alert.
void setLoginItem(bool enabled);

// Runs an AppleScript and answers its result descriptor's description; none
// when the script cannot be made, or with the error logged when it fails.
// Blocks until the script's applications have answered.
std::optional<std::string> runAppleScript(const std::string& source);

// The modal alert for a Logic Pro version this application refuses.
void showIncompatibleLogicAlert();

}  // namespace Brindlemoor
