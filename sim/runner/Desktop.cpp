/*
 * Puts the process-wide state the application reads in place in the constructor (disk root,
 * standard settings, screens, System Events, Logic Pro, MIDI device, version server) and takes it
 * apart in the destructor. Order matters both ways: the disk root is set first because the paths
 * after it go through the file manager, and the temporary folder is removed last, once the file
 * manager has been reset. As this state belongs to the whole process, two desktops alive at once
 * would overwrite each other's.
 */
#include "sim/runner/Desktop.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "VoradEri/MIDI/MIDI.h"
#include "application/AppDelegate.h"
#include "hotkey/HotKeysController.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Mouse.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Workspace.h"
#include "platform/carbon/Keyboard.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "sim/SystemEvents.h"

namespace simrunner {
namespace {

platform::foundation::FileManager& files() {
  return platform::foundation::FileManager::defaultManager();
}

std::string makeTemporaryFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "brindlemoor-sim-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so after this call the pattern is the path of a new
  // folder. The throw on failure comes before anything process-wide has been changed.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder: " + pattern);
  }
  return pattern;
}

}  // namespace

Desktop::Desktop(DesktopOptions options) : options_(std::move(options)) {
  folder_ = makeTemporaryFolder();
  files().setRootDirectory(folder_);

  // The user's settings, kept in the home folder like any user's.
  const std::string settings = files().homeDirectory() + "/Library/Preferences/brindlemoor.json";
  // The settings are written to the path realPath gives for the simulated home folder, and both
  // values are set before the object becomes the standard one.
  auto defaults = std::make_shared<platform::foundation::UserDefaults>(files().realPath(settings));
  defaults->setObject(options_.controllerName, "midiInputPort");
  defaults->setObject(int64_t{options_.controllerNumber}, "midiCCNr");
  platform::foundation::UserDefaults::setStandard(defaults);

  files().createDirectoryAtPath("/Applications/Brindlemoor.app");
  launchAgentPath_ =
      files().userLibraryDirectory() + "/LaunchAgents/com.marrowfield.brindlemoor.user.agent.plist";
  files().createFileAtPath(launchAgentPath_, "<plist version=\"1.0\"><dict/></plist>\n");

  platform::appkit::setScreens({{{0, 0}, {1920, 1080}}});
  sim::SystemEvents::install();

  sim::LogicProOptions logic;
  logic.language = options_.language;
  // Far enough below Logic Pro's ceiling of +30 dB that a short hold of the
  // gain-up key does not reach it; 3 dB steps never land on 0 dB.
  logic.region.gainTenths = -200;
  logic.region.fadeIn = 20;
  logic.region.fadeOut = 40;
  logic_ = sim::LogicPro::launch(logic);

  controller_ = platform::coremidi::SimulatedDevice::plugIn(options_.controllerName);
  versionServer_ = std::make_unique<VersionServer>(BRINDLEMOOR_VERSION, "Fixes and improvements.");
}

Desktop::~Desktop() {
  // The application's delegate listens to its own MIDI object; let both go.
  if (auto delegate = Brindlemoor::AppDelegate::shared()) delegate->midi()->clearListeners();
  platform::appkit::Application::shared().reset();
  platform::appkit::Workspace::shared().notificationCenter().removeAllObservers();
  platform::appkit::resetEventMonitors();
  HotKey::HotKeysController::resetForTesting();
  platform::carbon::Keyboard::resetForTesting();
  platform::appkit::StatusBar::system().reset();
  // Work still queued runs here, while Logic Pro, System Events and the settings are still in
  // place.
  platform::dispatch::drainMainQueue();
  versionServer_.reset();
  controller_->unplug();
  if (other_) other_->quit();
  logic_->quit();
  sim::SystemEvents::uninstall();
  platform::foundation::UserDefaults::setStandard(nullptr);
  platform::appkit::Workspace::shared().reset();
  files().reset();
  // A destructor must not throw, so a folder that cannot be removed is left behind silently.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void Desktop::bringOtherApplicationForward() {
  other_ = sim::OtherApplication::launch();
}

}  // namespace simrunner
