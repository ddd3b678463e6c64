/*
 * Simulates the desktop's application list in one mutex-guarded state shared by the whole process.
 * Launching finds a running application or calls its registered launcher, then goes through
 * setFrontmostApplication, which checks the candidate and moves the front. A real change of front
 * is announced from the main queue, after the lock has been released. Launch attempts and accepted
 * URLs are recorded, and the getters return copies, so callers can loop over them without holding
 * the lock.
 */
#include "platform/appkit/Workspace.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URLText.h"

namespace platform::appkit {

namespace {

// Each field is read and written with mutex held. The mutex is not recursive, so code holding it
// must not call a Workspace method that locks it again.
struct WorkspaceState {
  std::mutex mutex;
  std::vector<std::shared_ptr<RunningApplication>> applications;
  std::shared_ptr<RunningApplication> frontmost;
  std::map<std::string, Workspace::Launcher> launchers;
  std::vector<LaunchRequest> launches;
  std::vector<std::string> urls;
};

// Told on the main queue, as the platform delivers workspace notifications.
void postActivation(const std::shared_ptr<RunningApplication>& app) {
  // The note carries the identifiers as text and is moved into the queued block, so delivery needs
  // no pointer to the application.
  foundation::Notification note{didActivateApplicationNotification,
                                {{"processIdentifier", std::to_string(app->processIdentifier())}}};
  if (app->bundleIdentifier()) note.userInfo["bundleIdentifier"] = *app->bundleIdentifier();
  dispatch::mainQueue()->async(
      [note = std::move(note)] { Workspace::shared().notificationCenter().post(note); });
}

WorkspaceState& workspaceState() {
  static WorkspaceState* state = new WorkspaceState();
  return *state;
}

}  // namespace

Workspace& Workspace::shared() {
  static Workspace workspace;
  return workspace;
}

std::vector<std::shared_ptr<RunningApplication>> Workspace::runningApplications() const {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  return s.applications;
}

std::shared_ptr<RunningApplication> Workspace::frontmostApplication() const {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  // A terminated application may still be stored as frontmost; it is filtered out on reading, not
  // cleared.
  if (s.frontmost && s.frontmost->isTerminated()) return nullptr;
  return s.frontmost;
}

std::shared_ptr<RunningApplication> Workspace::addRunningApplication(
    int32_t processIdentifier, std::optional<std::string> bundleIdentifier,
    std::optional<std::string> localizedName, ActivationPolicy activationPolicy) {
  auto app = std::make_shared<RunningApplication>(processIdentifier, std::move(bundleIdentifier),
                                                  std::move(localizedName), activationPolicy);
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  auto it = std::find_if(s.applications.begin(), s.applications.end(), [&](const auto& a) {
    return a->processIdentifier() == processIdentifier;
  });
  // A reused process identifier keeps its place in the list but gets the new object. If the old
  // object was in front, nothing is in front afterwards, and the newcomer has to be activated
  // separately.
  if (it != s.applications.end()) {
    if (s.frontmost == *it) s.frontmost = nullptr;
    *it = app;
  } else {
    s.applications.push_back(app);
  }
  return app;
}

void Workspace::removeApplication(int32_t processIdentifier) {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  // The front is cleared along with the list entry, so a removed application is not reported as
  // frontmost.
  if (s.frontmost && s.frontmost->processIdentifier() == processIdentifier) s.frontmost = nullptr;
  std::erase_if(s.applications,
                [&](const auto& a) { return a->processIdentifier() == processIdentifier; });
}

bool Workspace::setFrontmostApplication(int32_t processIdentifier) {
  // Carries the application out of the locked block, so that posting happens without the mutex. It
  // stays null when nothing needs announcing.
  std::shared_ptr<RunningApplication> activated;
  {
    auto& s = workspaceState();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.applications.begin(), s.applications.end(), [&](const auto& a) {
      return a->processIdentifier() == processIdentifier;
    });
    if (it == s.applications.end()) return false;
    const auto& app = *it;
    if (app->isTerminated() || app->activationPolicy() == ActivationPolicy::prohibited) {
      return false;
    }
    app->setHidden(false);
    // Activating the application already in front succeeds and unhides it, but posts no second
    // notification.
    if (s.frontmost != app) activated = app;
    s.frontmost = app;
  }
  if (activated) postActivation(activated);
  return true;
}

foundation::NotificationCenter& Workspace::notificationCenter() {
  static auto* center = new foundation::NotificationCenter;
  return *center;
}

bool Workspace::launchApplication(const std::string& bundleIdentifier, uint64_t options) {
  std::shared_ptr<RunningApplication> app;
  for (auto& listed : runningApplications()) {
    // An application without a bundle identifier never matches, because an empty optional is
    // unequal to any string.
    if (listed->bundleIdentifier() == bundleIdentifier && !listed->isTerminated()) {
      app = listed;
      break;
    }
  }
  if (!app) {
    Launcher launcher;
    {
      auto& s = workspaceState();
      std::lock_guard lock(s.mutex);
      if (auto it = s.launchers.find(bundleIdentifier); it != s.launchers.end()) {
        // The launcher is copied out and called after the lock is released: it is expected to call
        // addRunningApplication, which takes the same mutex and would deadlock.
        launcher = it->second;
      }
    }
    if (launcher) app = launcher();
  }
  // The lookup goes by process identifier, so a launcher must list its application as well as
  // return it; otherwise the launch fails here.
  const bool ok = app && setFrontmostApplication(app->processIdentifier());
  if (ok && (options & launchAndHideOthers)) {
    for (auto& other : runningApplications()) {
      if (other != app) other->setHidden(true);
    }
  }
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  // Failed attempts are recorded too, with ok false.
  s.launches.push_back({bundleIdentifier, options, ok});
  return ok;
}

bool Workspace::openURL(const std::string& url) {
  if (!foundation::isValidURL(url)) return false;
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  s.urls.push_back(url);
  return true;
}

std::vector<LaunchRequest> Workspace::launchRequests() const {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  return s.launches;
}

std::vector<std::string> Workspace::openedURLs() const {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  return s.urls;
}

void Workspace::setLauncher(const std::string& bundleIdentifier, Launcher launcher) {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  // An empty function removes the registration, so launchApplication never finds an entry it
  // cannot call.
  if (launcher) {
    s.launchers[bundleIdentifier] = std::move(launcher);
  } else {
    s.launchers.erase(bundleIdentifier);
  }
}

void Workspace::clearFrontmostApplication() {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  s.frontmost = nullptr;
}

// Activation notes already queued on the main queue are not withdrawn and may still arrive after
// this.
void Workspace::reset() {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  s.applications.clear();
  s.frontmost = nullptr;
  s.launchers.clear();
  s.launches.clear();
  s.urls.clear();
}

}  // namespace platform::appkit
