#pragma once
// The simulated desktop the runner starts the application in: a disk of its
// own in a temporary folder (with the user's home folder, the application
// installed under "/Applications" and an old launch agent left by an earlier
// installation), the user's settings naming a MIDI controller, "System
// Events", Logic Pro in front with a region selected, the MIDI controller
// plugged in and a version server on the loopback interface.
//
// Make it on the main thread before the application starts and let it go
// after the application has ended; everything is put back then and the
// temporary folder is removed.

#include <memory>
#include <string>

#include "platform/coremidi/SimulatedDevice.h"
#include "sim/LogicPro.h"
#include "sim/LogicProTexts.h"
#include "sim/OtherApplication.h"
#include "sim/runner/VersionServer.h"

namespace simrunner {

struct DesktopOptions {
  sim::Language language = sim::Language::english;
  std::string controllerName = "Brindlemoor Fader";
  int controllerNumber = 7;  // the control change that sets the gain
};

class Desktop {
 public:
  explicit Desktop(DesktopOptions options = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const DesktopOptions& options() const { return options_; }
  sim::LogicPro& logic() { return *logic_; }
  platform::coremidi::SimulatedDevice& controller() { return *controller_; }
  VersionServer& versionServer() { return *versionServer_; }
  // The temporary folder holding the desktop's disk.
  const std::string& folder() const { return folder_; }
  // Where the old launch agent was put, in the application's view.
  const std::string& launchAgentPath() const { return launchAgentPath_; }

  // Another application (the Finder) comes to the front.
  void bringOtherApplicationForward();

 private:
  DesktopOptions options_;
  std::string folder_;
  std::string launchAgentPath_;
  std::shared_ptr<sim::LogicPro> logic_;
  std::shared_ptr<sim::OtherApplication> other_;
  std::shared_ptr<platform::coremidi::SimulatedDevice> controller_;
  std::unique_ptr<VersionServer> versionServer_;
};

}  // namespace simrunner
