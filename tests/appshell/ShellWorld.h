#pragma once
// A simulated desktop for the running application: a disk and settings of
// its own, Logic Pro (in front unless a test says otherwise), "System Events",
// a MIDI server, the keyboard and a version server answering the running
// version. The application is started the way the platform starts it:
// an AppDelegate made the shared application's delegate and told that
// launching has finished, on this (the main) thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VoradEri/MIDI/MIDI.h"
#include "application/AppDelegate.h"
#include "application/VersionCheck.h"
#include "hotkey/HotKeysController.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Mouse.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Store.h"
#include "platform/carbon/Keyboard.h"
#include "platform/carbon/Modifiers.h"
#include "platform/coremidi/Testing.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URLText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"
#include "sim/LogicPro.h"
#include "sim/OtherApplication.h"
#include "sim/SystemEvents.h"
#include "tests/support/TemporaryFolder.h"

namespace shelltest {

namespace flag = platform::carbon::eventFlag;

// Virtual key codes of the keys the tests press.
inline constexpr uint16_t upArrow = 126;
inline constexpr uint16_t shiftKey = 56;
// The registered default key commands of gainUp and gainUpSmall.
inline constexpr uint64_t gainUpFlags = flag::option | flag::shift | flag::function;
inline constexpr uint64_t gainUpSmallFlags = flag::control | flag::shift | flag::function;

class ShellWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    files().setRootDirectory(folder.string());
    files().createDirectoryAtPath("/Applications/Brindlemoor.app");  // installed
    previousDefaults = platform::foundation::UserDefaults::setStandard(
        platform::foundation::UserDefaults::inMemory());
    // A user who has seen the About window; tests of start-up turn it back on.
    defaults()->setObject(false, "showAboutScreen");
    platform::coremidi::testing::resetServer();
    VoradEri::MIDI::setSharedInstance(nullptr);
    platform::ax::store().reset();
    platform::appkit::Workspace::shared().reset();
    platform::appkit::setScreens({{{0, 0}, {1920, 1080}}});
    platform::appkit::setMouseLocation({0, 0});
    sim::SystemEvents::install();
    platform::foundation::setURLTransport([](const std::string&) {
      return platform::foundation::URLFetch{
          R"({"version":")" BRINDLEMOOR_VERSION R"(","releaseNotes":""})", ""};
    });
  }

  void TearDown() override {
    platform::appkit::Popover::clickOutside();  // a test may have opened the gain popover
    platform::dispatch::drainMainQueue();
    platform::appkit::Application::shared().reset();
    if (delegate) delegate->midi()->clearListeners();  // it listens to its own MIDI object
    delegate.reset();
    platform::dispatch::drainMainQueue();
    other.reset();
    logic.reset();
    platform::coremidi::testing::resetServer();
    VoradEri::MIDI::setSharedInstance(nullptr);
    sim::SystemEvents::uninstall();
    platform::appkit::Workspace::shared().notificationCenter().removeAllObservers();
    platform::appkit::Workspace::shared().reset();
    platform::appkit::resetEventMonitors();
    HotKey::HotKeysController::resetForTesting();
    platform::carbon::Keyboard::resetForTesting();
    platform::appkit::StatusBar::system().reset();
    platform::appkit::Window::resetWindowList();
    platform::foundation::resetURLText();
    platform::ax::store().reset();
    platform::foundation::UserDefaults::setStandard(previousDefaults);
    files().reset();
  }

  static platform::foundation::FileManager& files() {
    return platform::foundation::FileManager::defaultManager();
  }
  static std::shared_ptr<platform::foundation::UserDefaults> defaults() {
    return platform::foundation::UserDefaults::standard();
  }

  std::shared_ptr<sim::LogicPro> launchLogic(sim::LogicProOptions options = {}) {
    logic = sim::LogicPro::launch(std::move(options));
    return logic;
  }
  // Another application comes to the front.
  void launchOther() { other = sim::OtherApplication::launch(); }

  // Launching finishes, then the main queue runs what start-up posted.
  void start() {
    delegate = Brindlemoor::AppDelegate::create();
    platform::appkit::Application::shared().setDelegate(delegate);
    delegate->applicationDidFinishLaunching();
    platform::dispatch::drainMainQueue();
    // The version check answers once its fetch is back on the main thread.
    EXPECT_TRUE(runUntil([] { return Brindlemoor::versionChecksUnderWay() == 0; }, 60));
  }

  // Runs the main queue (where key events, notifications and alerts arrive)
  // until `done` holds.
  static bool runUntil(const std::function<bool()>& done, double seconds = 10) {
    return platform::dispatch::runMainUntil(done, seconds);
  }
  // Runs the main queue for `seconds` of real time.
  static void runFor(double seconds) {
    platform::dispatch::runMainUntil([] { return false; }, seconds);
  }

  int gainTenths() const { return logic->region().gainTenths; }

  testsupport::TemporaryFolder folder{"brindlemoor-shell"};
  std::shared_ptr<platform::foundation::UserDefaults> previousDefaults;
  std::shared_ptr<sim::LogicPro> logic;
  std::shared_ptr<sim::OtherApplication> other;
  std::shared_ptr<Brindlemoor::AppDelegate> delegate;
  platform::appkit::AlertRecorder alerts;
  platform::log::LogCapture log;
};

}  // namespace shelltest
