/*
 * Ties each application object to the shared workspace's list, which decides which object stands
 * for a process and which one is frontmost. Lookups scan that list, and isActive and activate
 * compare addresses, so a second object with the same process identifier does not count as the
 * listed one. The bundle path has a mutex of its own because it can change after construction,
 * while the terminated flag is atomic.
 */
#include "platform/appkit/RunningApplication.h"

#include <unistd.h>

#include "platform/appkit/Workspace.h"
#include "platform/foundation/Bundle.h"

namespace platform::appkit {

RunningApplication::RunningApplication(int32_t processIdentifier,
                                       std::optional<std::string> bundleIdentifier,
                                       std::optional<std::string> localizedName,
                                       ActivationPolicy activationPolicy)
    : processIdentifier_(processIdentifier),
      bundleIdentifier_(std::move(bundleIdentifier)),
      localizedName_(std::move(localizedName)),
      activationPolicy_(activationPolicy) {}

std::optional<std::string> RunningApplication::bundleURL() const {
  std::lock_guard lock(bundleURLMutex_);
  // The copy is made under the lock, so a later setBundleURL does not affect the caller's value.
  return bundleURL_;
}

void RunningApplication::setBundleURL(std::optional<std::string> path) {
  std::lock_guard lock(bundleURLMutex_);
  bundleURL_ = std::move(path);
}

bool RunningApplication::isActive() const {
  return Workspace::shared().frontmostApplication().get() == this;
}

bool RunningApplication::activate() {
  // Only the listed object itself may come to the front, not a stale copy.
  auto listed = withProcessIdentifier(processIdentifier_);
  if (listed.get() != this) return false;
  return Workspace::shared().setFrontmostApplication(processIdentifier_);
}

bool RunningApplication::activateWithOptions(uint64_t) {
  return activate();
}

std::shared_ptr<RunningApplication> RunningApplication::currentApplication() {
  const auto pid = static_cast<int32_t>(::getpid());
  // Later calls find the entry added below by its pid, so the same object comes back while it
  // stays listed.
  if (auto listed = withProcessIdentifier(pid)) return listed;
  auto bundle = foundation::Bundle::main();
  auto app = Workspace::shared().addRunningApplication(pid, bundle->bundleIdentifier(),
                                                       bundle->stringForInfoKey("CFBundleName"),
                                                       ActivationPolicy::accessory);
  app->setBundleURL(bundle->bundlePath());
  return app;
}

std::shared_ptr<RunningApplication> RunningApplication::withProcessIdentifier(int32_t pid) {
  for (auto& app : Workspace::shared().runningApplications()) {
    // The first match in list order wins.
    if (app->processIdentifier() == pid) return app;
  }
  return nullptr;
}

std::vector<std::shared_ptr<RunningApplication>> RunningApplication::withBundleIdentifier(
    const std::string& bundleIdentifier) {
  std::vector<std::shared_ptr<RunningApplication>> out;
  for (auto& app : Workspace::shared().runningApplications()) {
    // An empty optional never equals a string, so applications without a bundle identifier are not
    // matched.
    if (app->bundleIdentifier() == bundleIdentifier) out.push_back(app);
  }
  return out;
}

// The workspace never answers a terminated application as frontmost.
void RunningApplication::markTerminated() {
  terminated_.store(true);
}

}  // namespace platform::appkit
