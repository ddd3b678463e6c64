#include "application/System.h"

#include <algorithm>
#include <string_view>

#include "application/AppConstants.h"
#include "application/StatusBarItemController.h"
#include "application/VersionCheck.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Workspace.h"
#include "platform/foundation/AppleScript.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"

namespace Brindlemoor {
namespace {

using platform::log::NSLog;

constexpr const char* logicBundleIdentifier = "com.apple.logic10";
constexpr double updateInterval = 86400;
constexpr const char* launchAgentPath =
    "/LaunchAgents/com.marrowfield.brindlemoor.user.agent.plist";
constexpr const char* installedApplicationPath = "/Applications/Brindlemoor.app";

}  // namespace

std::shared_ptr<System> System::create() {
  return std::shared_ptr<System>(new System());
}

System::~System() {
  if (updateTimer_) updateTimer_->invalidate();
}

std::shared_ptr<StatusBarItemController> System::statusBarItemController() const {
  std::lock_guard lock(mutex_);
  return statusBarItemController_.lock();
}

void System::setStatusBarItemController(
    const std::shared_ptr<StatusBarItemController>& controller) {
  std::lock_guard lock(mutex_);
  statusBarItemController_ = controller;
}

std::optional<std::string> System::logicVersion() const {
  std::lock_guard lock(mutex_);
  return logicVersion_;
}

std::optional<std::string> logicMajorMinor(const std::string& bundleVersion) {
  auto isNumber = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
  };
  auto dot = bundleVersion.find('.');
  std::string_view major = std::string_view(bundleVersion).substr(0, dot);
  // Anything else is no version Logic Pro writes: unknown, not some version.
  if (!isNumber(major)) return std::nullopt;
  // A version without a minor part is major.0, as Logic Pro counts it.
  if (dot == std::string::npos) return bundleVersion + ".0";
  auto next = bundleVersion.find('.', dot + 1);
  std::string_view minor = std::string_view(bundleVersion).substr(dot + 1, next - dot - 1);
  if (!isNumber(minor)) return std::nullopt;
  return bundleVersion.substr(0, next);
}

bool System::detectLogicVersion() {
  auto front = platform::appkit::Workspace::shared().frontmostApplication();
  if (!front || front->bundleIdentifier() != logicBundleIdentifier) return false;
  if (!front->bundleURL()) return false;
  auto bundle = platform::foundation::Bundle::atPath(*front->bundleURL());
  if (!bundle) return false;
  auto text = bundle->stringForInfoKey("CFBundleShortVersionString");
  if (!text) return false;
  auto version = logicMajorMinor(*text);
  if (!version) return false;
  {
    std::lock_guard lock(mutex_);
    logicVersion_ = version;
  }
  const auto& refused = unsupportedLogicVersions();
  if (std::find(refused.begin(), refused.end(), *version) != refused.end()) {
    showIncompatibleLogicAlert();
    return false;
  }
  return true;
}

void System::startUpdateTimer() {
  std::weak_ptr<System> weak = weak_from_this();
  auto timer =
      platform::dispatch::Timer::make(updateInterval, true, [weak](platform::dispatch::Timer&) {
        if (auto self = weak.lock()) self->checkForUpdate();
      });
  platform::dispatch::RunLoop::main().add(timer, platform::dispatch::RunLoopMode::common);
  std::lock_guard lock(mutex_);
  updateTimer_ = std::move(timer);
}

void System::checkForUpdate() {
  auto defaults = platform::foundation::UserDefaults::standard();
  if (!defaults->boolForKey(std::string(automaticCheckForUpdates))) return;
  std::weak_ptr<System> weak = weak_from_this();
  fetchLatestVersionInfoInBackground([weak](const VersionFetch& fetched) {
    auto self = weak.lock();
    if (!self) return;
    if (compareVersions(fetched.info) != VersionComparison::updateAvailable) return;
    if (auto controller = self->statusBarItemController()) {
      controller->showUpdateWindow(nullptr, fetched.info);
    }
  });
}

void removeLaunchAgent() {
  auto& files = platform::foundation::FileManager::defaultManager();
  const std::string path = files.userLibraryDirectory() + launchAgentPath;
  if (!files.fileExistsAtPath(path)) return;
  if (auto error = files.removeItemAtPath(path)) {
    NSLog("Unable to remove launchd file: " + *error);
    return;
  }
  NSLog("Launchd file removed.");
}

std::optional<std::string> runAppleScript(const std::string& source) {
  auto script = platform::foundation::NSAppleScript::initWithSource(source);
  if (!script) return std::nullopt;
  std::optional<platform::foundation::AppleScriptErrorInfo> error;
  auto result = script->executeAndReturnError(&error);
  if (!result) {
    NSLog(error ? error->description() : std::string("AppleScript error"));
    return std::nullopt;
  }
  return result->description();
}

void setLoginItem(bool enabled) {
  if (!enabled) {
    NSLog("Remove from login items");
    runAppleScript("tell application \"System Events\" to delete login item \"Brindlemoor\"");
    return;
  }
  auto names =
      runAppleScript("tell application \"System Events\" to get the name of every login item");
  if (!names) return;
  if (names->find("Brindlemoor") != std::string::npos) return;
  NSLog("Add Brindlemoor to login items");
  if (platform::foundation::FileManager::defaultManager().fileExistsAtPath(
          installedApplicationPath)) {
    runAppleScript(
        "tell application \"System Events\" to make login item at end with properties "
        "{path:\"/Applications/Brindlemoor.app\", hidden:false}");
    return;
  }
  platform::appkit::Alert alert;
  alert.messageText = "Brindlemoor";
  alert.informativeText =
      "Brindlemoor was unable to add itself to the startup items, probably because it was moved "
      "or renamed. Please check your applications folder.";
  alert.alertStyle = platform::appkit::AlertStyle::warning;
  alert.runModal();
}

void showIncompatibleLogicAlert() {
  platform::appkit::Alert alert;
  alert.alertStyle = platform::appkit::AlertStyle::warning;
  alert.messageText = "Brindlemoor";
  alert.informativeText =
      "\nYou are running a Logic Pro version that is not compatible with Brindlemoor.\n\n"
      "Brindlemoor supports Logic Pro version 10.4.5 and higher.\n";
  alert.runModal();
}

}  // namespace Brindlemoor
