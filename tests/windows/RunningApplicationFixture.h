#pragma once
// The application started as on the desktop: its delegate launched with an
// in-memory settings store, a version server that answers `latestVersion`
// (none: offline), a running version of 1.5, and its interface resources.
// The About window stays closed at start-up and the login item off, so each
// test opens what it uses itself, as a user would: through the status item's
// menu.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "application/AppConstants.h"
#include "application/AppDelegate.h"
#include "application/StatusBarItemController.h"
#include "application/VersionCheck.h"
#include "application/WindowResources.h"
#include "hotkey/HotKeysController.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Popover.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/Workspace.h"
#include "platform/carbon/Keyboard.h"
#include "platform/coremidi/Testing.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/URLText.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporaryFolder.h"

namespace Brindlemoor::testing {

class RunningApplicationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace platform;
    previousDefaults_ = foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    defaults()->setObject(false, showAboutScreen);
    defaults()->setObject(false, enableAtLogin);
    setRunningVersion("1.5");
    foundation::setURLTransport([this](const std::string&) {
      if (!latestVersion) return foundation::URLFetch{std::nullopt, "offline"};
      return foundation::URLFetch{
          R"({"version":")" + *latestVersion + R"(","releaseNotes":")" + releaseNotes + R"("})",
          ""};
    });
    // This application is the one in front while its windows are used.
    appkit::setFrontmostTest([] { return true; });
    registerInterfaceResources();
  }

  void TearDown() override {
    using namespace platform;
    appkit::Popover::clickOutside();
    dispatch::drainMainQueue();
    delegate.reset();
    appkit::Application::shared().reset();
    appkit::StatusBar::system().reset();
    appkit::Window::resetWindowList();
    appkit::resetEventMonitors();
    appkit::setFrontmostTest(nullptr);
    carbon::Keyboard::resetForTesting();
    HotKey::HotKeysController::resetForTesting();
    appkit::Workspace::shared().reset();
    coremidi::testing::resetServer();
    foundation::resetURLText();
    foundation::Bundle::setMain(nullptr);
    foundation::UserDefaults::setStandard(previousDefaults_);
  }

  // Starts the application: the delegate becomes the shared application's
  // and finishes launching.
  void launch() {
    delegate = AppDelegate::create();
    platform::appkit::Application::shared().setDelegate(delegate);
    delegate->applicationDidFinishLaunching();
    platform::dispatch::drainMainQueue();
    finishVersionChecks();
  }

  // Runs the main thread until every version check begun has answered on it.
  static void finishVersionChecks() {
    EXPECT_TRUE(platform::dispatch::runMainUntil(
        [] { return Brindlemoor::versionChecksUnderWay() == 0; }, 60));
  }

  static void setRunningVersion(const std::string& version) {
    platform::foundation::InfoDictionary info;
    info["CFBundleShortVersionString"] = version;
    info["CFBundleIdentifier"] = std::string("com.marrowfield.brindlemoor");
    platform::foundation::Bundle::setMain(
        std::make_shared<platform::foundation::Bundle>("/Applications/Brindlemoor.app", info));
  }

  // Keeps the settings in a file from now on, with what the in-memory store
  // held as registered defaults. Its folder is the fixture's, so it outlives
  // the store, which TearDown lets go.
  std::filesystem::path useSettingsFile() {
    settingsFolder_.emplace();
    auto file = settingsFolder_->path() / "defaults.json";
    auto inMemory = platform::foundation::UserDefaults::setStandard(
        std::make_shared<platform::foundation::UserDefaults>(file));
    defaults()->registerDefaults(inMemory->persistentDomain());
    return file;
  }

  static std::shared_ptr<platform::foundation::UserDefaults> defaults() {
    return platform::foundation::UserDefaults::standard();
  }

  std::shared_ptr<StatusBarItemController> statusController() const {
    return delegate->statusBarItemController();
  }

  // Clicks the status item and chooses `title` from its menu.
  bool chooseFromStatusMenu(std::string_view title) {
    auto items = platform::appkit::StatusBar::system().items();
    if (items.empty() || !items.back()->click()) return false;
    const bool performed = items.back()->click()->performItemWithTitle(title);
    platform::dispatch::drainMainQueue();
    // "Check for Updates..." answers once its fetch is back on the main thread.
    finishVersionChecks();
    return performed;
  }

  std::optional<std::string> latestVersion = "1.5";
  std::string releaseNotes = "Notes";
  std::shared_ptr<AppDelegate> delegate;

 private:
  std::shared_ptr<platform::foundation::UserDefaults> previousDefaults_;
  std::optional<testsupport::TemporaryFolder> settingsFolder_;
};

}  // namespace Brindlemoor::testing
