#pragma once
// Stand-in for NSWorkspace: the running applications and the frontmost one,
// activation notifications, launching an application by bundle identifier
// and opening URLs. The simulated desktop adds and removes applications and
// says how an application that is not running is launched; the code under
// test reads the list. Safe from any thread.
//
// Whenever another application comes to the front, the workspace's own
// notification centre receives didActivateApplicationNotification on the
// main queue (never inside the call that changed the front).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/RunningApplication.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform::appkit {

// NSWorkspaceDidActivateApplicationNotification; its userInfo holds the
// activated application's "processIdentifier" and, when it has one,
// "bundleIdentifier".
inline constexpr const char* didActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";

// NSWorkspaceLaunchOptions bits the system uses.
inline constexpr uint64_t launchAndHideOthers = 0x00200000;

// One call of launchApplication, as tests and the runner read it.
struct LaunchRequest {
  std::string bundleIdentifier;
  uint64_t options = 0;
  bool succeeded = false;
  bool operator==(const LaunchRequest&) const = default;
};

class Workspace {
 public:
  // NSWorkspace.sharedWorkspace.
  static Workspace& shared();

  // runningApplications: in launch order.
  std::vector<std::shared_ptr<RunningApplication>> runningApplications() const;
  // The application in front, or none (nothing active, or it terminated).
  std::shared_ptr<RunningApplication> frontmostApplication() const;

  // NSWorkspace.notificationCenter: activation notifications are posted here.
  foundation::NotificationCenter& notificationCenter();

  // launchAppWithBundleIdentifier:options:...: brings the running application
  // with that bundle identifier to the front, or launches it through the
  // launcher the desktop registered and then brings it forward. With
  // launchAndHideOthers every other listed application is hidden. False when
  // no such application runs and none can be launched, or it may not come
  // forward.
  bool launchApplication(const std::string& bundleIdentifier, uint64_t options);
  // openURL: true for an absolute URL (recorded), false otherwise.
  bool openURL(const std::string& url);
  std::vector<LaunchRequest> launchRequests() const;
  std::vector<std::string> openedURLs() const;

  // --- The simulated desktop's side ---
  // Lists a newly launched application at the end of the list. An
  // application whose process identifier is already listed replaces it.
  std::shared_ptr<RunningApplication> addRunningApplication(
      int32_t processIdentifier, std::optional<std::string> bundleIdentifier,
      std::optional<std::string> localizedName,
      ActivationPolicy activationPolicy = ActivationPolicy::regular);
  // Drops an application from the list (the list caught up with its end).
  void removeApplication(int32_t processIdentifier);
  // Makes a listed application frontmost; false when it is not listed, has
  // terminated or may not be active. RunningApplication::activate comes here.
  bool setFrontmostApplication(int32_t processIdentifier);
  // Nothing in front.
  void clearFrontmostApplication();
  // How an application that is not running is started: the launcher lists
  // it (addRunningApplication) and answers it, or answers none when it fails.
  using Launcher = std::function<std::shared_ptr<RunningApplication>()>;
  void setLauncher(const std::string& bundleIdentifier, Launcher launcher);

  // Forgets every application, launcher and record (tests); observers of the
  // notification centre stay.
  void reset();

 private:
  Workspace() = default;
};

}  // namespace platform::appkit
