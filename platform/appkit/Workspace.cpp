#include "platform/appkit/Workspace.h"

#include <algorithm>
#include <mutex>

namespace platform::appkit {

namespace {

struct WorkspaceState {
  std::mutex mutex;
  std::vector<std::shared_ptr<RunningApplication>> applications;
  std::shared_ptr<RunningApplication> frontmost;
};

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
  if (s.frontmost && s.frontmost->processIdentifier() == processIdentifier) s.frontmost = nullptr;
  std::erase_if(s.applications,
                [&](const auto& a) { return a->processIdentifier() == processIdentifier; });
}

bool Workspace::setFrontmostApplication(int32_t processIdentifier) {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  for (const auto& app : s.applications) {
    if (app->processIdentifier() != processIdentifier) continue;
    if (app->isTerminated() || app->activationPolicy() == ActivationPolicy::prohibited) {
      return false;
    }
    s.frontmost = app;
    return true;
  }
  return false;
}

void Workspace::clearFrontmostApplication() {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  s.frontmost = nullptr;
}

void Workspace::reset() {
  auto& s = workspaceState();
  std::lock_guard lock(s.mutex);
  s.applications.clear();
  s.frontmost = nullptr;
}

}  // namespace platform::appkit
