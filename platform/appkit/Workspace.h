#pragma once
// Stand-in for NSWorkspace's list of running applications and the frontmost
// one. The simulated desktop adds and removes applications; the code under
// test reads the list. Safe from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/RunningApplication.h"

namespace platform::appkit {

class Workspace {
 public:
  // NSWorkspace.sharedWorkspace.
  static Workspace& shared();

  // runningApplications: in launch order.
  std::vector<std::shared_ptr<RunningApplication>> runningApplications() const;
  // The application in front, or none (nothing active, or it terminated).
  std::shared_ptr<RunningApplication> frontmostApplication() const;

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

  // Forgets every application (tests).
  void reset();

 private:
  Workspace() = default;
};

}  // namespace platform::appkit
