#pragma once
// Stand-in for NSRunningApplication: one running process as the workspace
// knows it. Identity fields never change; the terminated flag is set once
// when the process ends. Safe from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::appkit {

// NSApplicationActivationPolicy, with the platform's raw values.
// NSApplicationActivationOptions.
inline constexpr uint64_t activateIgnoringOtherApps = 2;

enum class ActivationPolicy : int {
  regular = 0,     // a Dock icon and possibly a user interface
  accessory = 1,   // no Dock icon, may show windows
  prohibited = 2,  // no user interface at all
};

class RunningApplication {
 public:
  RunningApplication(int32_t processIdentifier, std::optional<std::string> bundleIdentifier,
                     std::optional<std::string> localizedName,
                     ActivationPolicy activationPolicy = ActivationPolicy::regular);

  // -1 for an application without a process of its own.
  int32_t processIdentifier() const { return processIdentifier_; }
  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
  const std::optional<std::string>& localizedName() const { return localizedName_; }
  // NSRunningApplication.bundleURL, as a path; none when it has no bundle.
  // The simulated desktop sets it once the application is listed.
  std::optional<std::string> bundleURL() const;
  void setBundleURL(std::optional<std::string> path);
  ActivationPolicy activationPolicy() const { return activationPolicy_; }
  bool isTerminated() const { return terminated_.load(); }

  // Whether it is the shared workspace's frontmost application.
  bool isActive() const;
  // Brings it to the front of the shared workspace (and shows it when it was
  // hidden); false when it has terminated or its policy is prohibited (such
  // an application cannot become active).
  bool activate();
  // activateWithOptions:; the options (activateIgnoringOtherApps ...) make no
  // difference on a desktop without competing activations.
  bool activateWithOptions(uint64_t options);

  // Hidden by another application's launch that hid the others.
  bool isHidden() const { return hidden_.load(); }
  void setHidden(bool hidden) { hidden_.store(hidden); }

  // NSRunningApplication.currentApplication: this process (an accessory
  // application named by the main bundle), listed in the workspace on first use.
  static std::shared_ptr<RunningApplication> currentApplication();

  // runningApplicationWithProcessIdentifier: the listed application with that
  // identifier (terminated ones included), or none.
  static std::shared_ptr<RunningApplication> withProcessIdentifier(int32_t pid);
  // runningApplicationsWithBundleIdentifier: the listed applications with that
  // bundle identifier, in the workspace's order.
  static std::vector<std::shared_ptr<RunningApplication>> withBundleIdentifier(
      const std::string& bundleIdentifier);

  // The process ended (called by whatever simulates it). It stays in the
  // workspace's list, as on the platform until the list catches up, and
  // stops being frontmost.
  void markTerminated();

 private:
  mutable std::mutex bundleURLMutex_;
  std::optional<std::string> bundleURL_;
  int32_t processIdentifier_;
  std::optional<std::string> bundleIdentifier_;
  std::optional<std::string> localizedName_;
  ActivationPolicy activationPolicy_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> hidden_{false};
};

}  // namespace platform::appkit
