/*
 * Runs the application shell's own functions against a simulated desktop, file system, settings
 * store, login items and version server, then checks the alerts, log lines and windows that
 * result. SystemTest swaps process-wide state in SetUp and puts it back in TearDown; the login
 * item and update fixtures add their own simulation after the base is up and take it away before
 * the base goes. Update checks answer later on the main queue, so those tests begin a check, run
 * the main thread until none is under way, and then look at the outcome.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "application/AppConstants.h"
#include "application/StatusBarItemController.h"
#include "application/System.h"
#include "application/UpdateWindowController.h"
#include "application/WindowResources.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/InterfaceResources.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/Workspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URLText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"
#include "sim/LoginItems.h"
#include "sim/SystemEvents.h"

using namespace Brindlemoor;
using platform::appkit::Workspace;
using platform::foundation::Bundle;
using platform::foundation::FileManager;
using platform::foundation::UserDefaults;

namespace {

constexpr const char* logicPath = "/Applications/Logic Pro X.app";

// A desktop with Logic Pro installed and running behind another application,
// a disk of its own and an in-memory settings store.
class SystemTest : public ::testing::Test {
 protected:
  // The in-memory store must be the standard one before the default settings are registered, or
  // they would land in the store it replaces. The System is created last, when the desktop, files
  // and settings it may look at are in place.
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal. The result points into the array, and root copies it before
    // the array goes.
    char folder[] = "/tmp/brindlemoor-system-XXXXXX";
    root = ::mkdtemp(folder);
    FileManager::defaultManager().setRootDirectory(root);
    // setStandard hands back the store it replaces; TearDown needs it to restore the process-wide
    // setting.
    previousDefaults = UserDefaults::setStandard(UserDefaults::inMemory());
    UserDefaults::standard()->registerDefaults(defaultSettings());
    Workspace::shared().reset();
    installLogic("10.7.4");
    // Logic runs as pid 20 and the Finder as pid 30, the numbers the tests pass to front().
    // Neither is put in front here, so a test starts with no frontmost application.
    Workspace::shared()
        .addRunningApplication(20, "com.apple.logic10", "Logic Pro X")
        ->setBundleURL(logicPath);
    Workspace::shared().addRunningApplication(30, "com.apple.finder", "Finder");
    system = System::create();
  }
  // Blocks still queued on the main thread run first, while the simulated state is there, instead
  // of leaking into the next test. The temporary folder goes last, after the file manager has
  // stopped using it.
  void TearDown() override {
    platform::dispatch::drainMainQueue();
    Workspace::shared().reset();
    Bundle::uninstall(logicPath);
    platform::foundation::resetURLText();
    UserDefaults::setStandard(previousDefaults);
    FileManager::defaultManager().reset();
    std::filesystem::remove_all(root);
  }
  // Installing again at the same path replaces the bundle's information, which is how a test
  // changes Logic's version while pid 20 keeps running.
  static void installLogic(const std::string& version) {
    Bundle::install(logicPath, platform::foundation::InfoDictionary{
                                   {"CFBundleIdentifier", std::string("com.apple.logic10")},
                                   {"CFBundleShortVersionString", version}});
  }
  static void front(int pid) { Workspace::shared().setFrontmostApplication(pid); }

  std::string root;
  std::shared_ptr<UserDefaults> previousDefaults;
  std::shared_ptr<System> system;
  // Both recorders are members, so they exist before SetUp runs and see what happens during it. A
  // fixture object serves a single test, so counts start from zero each time.
  platform::appkit::AlertRecorder alerts;
  platform::log::LogCapture log;
};

TEST_F(SystemTest, DetectsLogicInFrontAndKeepsItsMajorMinorVersion) {
  struct Case {
    std::string bundleVersion;
    bool inFront;
    std::optional<std::string> recorded;
  } cases[] = {
      {"10.4.5", true, "10.4"}, {"11.0.1.2", true, "11.0"},
      {"11", true, "11.0"},                           // no minor part: major.0
      {"10.7", true, "10.7"},   {"", false, "10.7"},  // not a version: the last one stays
      {".", false, "10.7"},     {"10.", false, "10.7"}, {".5", false, "10.7"},
      {"abc", false, "10.7"},   {"10.x.1", false, "10.7"},
  };
  front(20);
  for (const auto& c : cases) {
    installLogic(c.bundleVersion);
    // Pid 20 stays in front for the whole loop, so a false answer here comes from the version text
    // alone: Logic with an unreadable version counts as not detected.
    EXPECT_EQ(system->detectLogicVersion(), c.inFront) << c.bundleVersion;
    EXPECT_EQ(system->logicVersion(), c.recorded) << c.bundleVersion;
  }
  EXPECT_EQ(alerts.count(), 0u);
}

// Goes through three reasons for a false answer: no application in front, a different one in
// front, and Logic in front with a bundle that gives no information. The recorded version survives
// the second, so logicVersion() tells what was seen last, not what is in front now.
TEST_F(SystemTest, AnotherApplicationInFrontOrAnUnreadableBundleIsNotLogic) {
  EXPECT_FALSE(system->detectLogicVersion());  // nothing in front
  EXPECT_EQ(system->logicVersion(), std::nullopt);
  front(20);
  EXPECT_TRUE(system->detectLogicVersion());
  front(30);
  EXPECT_FALSE(system->detectLogicVersion());
  EXPECT_EQ(system->logicVersion(), "10.7") << "the version seen last stays";
  // No information dictionary at all, unlike the malformed version texts, which come from a
  // readable one.
  Bundle::install(logicPath, std::nullopt);
  front(20);
  EXPECT_FALSE(system->detectLogicVersion());
  EXPECT_TRUE(log.entries().empty()) << "nothing is logged or shown";
}

// One thread reads while another records, so an unguarded string could be seen half written. Even
// rounds record "11.0" from "11.0.3" and odd rounds "10.7" from "10.7.1"; the reader may also find
// nothing before the first round, but no fourth result.
TEST_F(SystemTest, WorkersReadTheVersionWhileTheMainThreadRecordsIt) {
  front(20);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      auto version = system->logicVersion();
      if (version) {
        // A failed ASSERT returns from the lambda only: the worker ends, the test is marked failed
        // and the main thread goes on to join it.
        ASSERT_TRUE(*version == "10.7" || *version == "11.0");
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    installLogic(i % 2 ? "10.7.1" : "11.0.3");
    system->detectLogicVersion();
  }
  // The flag has to be set before the join, since the worker loops until it sees it.
  stop = true;
  worker.join();
}

// Three passes over the same path: no file, a file that refuses removal, and a file that goes. The
// success line may appear only in the last.
TEST_F(SystemTest, RemovesTheOldLaunchAgentAndLogsOnlyWhatHappened) {
  auto& files = FileManager::defaultManager();
  const auto agent =
      files.userLibraryDirectory() + "/LaunchAgents/com.marrowfield.brindlemoor.user.agent.plist";
  removeLaunchAgent();
  EXPECT_TRUE(log.entries().empty()) << "no file: nothing logged";

  ASSERT_TRUE(files.createFileAtPath(agent, "<plist/>"));
  // The injected error makes the removal fail while the file exists, so the reason must be logged
  // and the file must still be there.
  files.injectError(agent, "Permission denied");
  removeLaunchAgent();
  EXPECT_TRUE(files.fileExistsAtPath(agent));
  EXPECT_FALSE(log.contains("Launchd file removed."));
  EXPECT_TRUE(log.contains("Permission denied"));

  // Passing no error lifts the injected one. The log is cleared as well, because the comparison
  // below expects the success line to be the single entry.
  files.injectError(agent, std::nullopt);
  log.clear();
  removeLaunchAgent();
  EXPECT_FALSE(files.fileExistsAtPath(agent));
  EXPECT_EQ(log.messages(platform::log::Channel::nslog),
            std::vector<std::string>{"Launchd file removed."});
}

TEST_F(SystemTest, RefusedVersionShowsTheIncompatibleAlert) {
  showIncompatibleLogicAlert();
  // Asserted rather than expected: reading alerts()[0] is valid only if an alert was recorded.
  ASSERT_EQ(alerts.count(), 1u);
  EXPECT_EQ(alerts.alerts()[0].messageText, "Brindlemoor");
  EXPECT_EQ(alerts.alerts()[0].informativeText,
            "\nYou are running a Logic Pro version that is not compatible with Brindlemoor.\n\n"
            "Brindlemoor supports Logic Pro version 10.4.5 and higher.\n");
}

// The login item, kept by the simulated "System Events".
class LoginItemTest : public SystemTest {
 protected:
  // System Events is installed after the base has reset the desktop and removed before the base
  // resets it again.
  void SetUp() override {
    SystemTest::SetUp();
    sim::SystemEvents::install();
  }
  void TearDown() override {
    sim::SystemEvents::uninstall();
    SystemTest::TearDown();
  }
  // The folder alone decides which way setLoginItem(true) goes: with it the item is added, without
  // it the user gets an alert. A failed assertion here returns from this helper, not from the
  // calling test.
  static void installApplication() {
    ASSERT_TRUE(
        FileManager::defaultManager().createDirectoryAtPath("/Applications/Brindlemoor.app"));
  }
};

TEST_F(LoginItemTest, AddsTheItemOnceWhenTheApplicationIsInstalled) {
  installApplication();
  setLoginItem(true);
  EXPECT_EQ(sim::LoginItems::list(),
            (std::vector<sim::LoginItem>{{"Brindlemoor", "/Applications/Brindlemoor.app", false}}));
  EXPECT_EQ(log.messages(platform::log::Channel::nslog),
            std::vector<std::string>{"Add Brindlemoor to login items"});

  // Emptied so that the silence of the second call can be told from the line the first one wrote.
  log.clear();
  setLoginItem(true);
  EXPECT_EQ(sim::LoginItems::list()->size(), 1u) << "an existing item is not added again";
  EXPECT_TRUE(log.messages(platform::log::Channel::nslog).empty());
  EXPECT_EQ(alerts.count(), 0u);
}

// installApplication() is left out on purpose of the case: System Events works, but there is no
// application at the expected path to register.
TEST_F(LoginItemTest, AnApplicationOutsideTheApplicationsFolderGetsAnAlertInstead) {
  setLoginItem(true);
  EXPECT_EQ(sim::LoginItems::list(), std::vector<sim::LoginItem>{});
  ASSERT_EQ(alerts.count(), 1u);
  EXPECT_EQ(alerts.alerts()[0].messageText, "Brindlemoor");
  EXPECT_EQ(alerts.alerts()[0].informativeText,
            "Brindlemoor was unable to add itself to the startup items, probably because it was "
            "moved or renamed. Please check your applications folder.");
  // Looks for a stored value, not the effective one, so a registered default cannot hide a write.
  // The failed attempt must leave the setting unwritten.
  EXPECT_FALSE(UserDefaults::standard()->persistentDomain().contains("enableAtLogin"));
}

// Removal does not look first whether the item exists. It logs its own line and then asks System
// Events, so a second removal logs the same line followed by the error that came back.
TEST_F(LoginItemTest, RemovingLogsAndAMissingItemLogsSystemEventsError) {
  installApplication();
  setLoginItem(true);
  log.clear();
  setLoginItem(false);
  EXPECT_EQ(sim::LoginItems::list(), std::vector<sim::LoginItem>{});
  EXPECT_EQ(log.messages(platform::log::Channel::nslog),
            std::vector<std::string>{"Remove from login items"});

  log.clear();
  setLoginItem(false);
  auto lines = log.messages(platform::log::Channel::nslog);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Remove from login items");
  // Only a fragment is matched, as the rest of the error text belongs to System Events and not to
  // the code under test.
  EXPECT_NE(lines[1].find("Can't get login item"), std::string::npos) << lines[1];
}

TEST_F(LoginItemTest, WithoutSystemEventsNothingIsAddedAndTheFailureIsLogged) {
  // The fixture's TearDown uninstalls once more, so uninstall() has to accept being called when
  // nothing is installed.
  sim::SystemEvents::uninstall();
  installApplication();
  setLoginItem(true);
  EXPECT_FALSE(log.contains("Add Brindlemoor to login items"));
  // One line is the failure itself. It also shows that the line about adding is written after
  // success and not before the attempt.
  EXPECT_EQ(log.messages(platform::log::Channel::nslog).size(), 1u);
  // A script that could not run answers with no value, which differs from an empty text for an
  // empty list.
  EXPECT_EQ(
      runAppleScript("tell application \"System Events\" to get the name of every login item"),
      std::nullopt);
}

// The automatic check against a version server that knows a newer version.
class UpdateCheckTest : public SystemTest {
 protected:
  // The reply is the same for any address and stands until a test sets another transport. The
  // System is given the controller because that is where its check shows an update: the tests read
  // the window from the controller after calling the System.
  void SetUp() override {
    SystemTest::SetUp();
    platform::foundation::setURLTransport([](const std::string&) {
      return platform::foundation::URLFetch{R"({"version":"9.9","releaseNotes":"New"})", ""};
    });
    registerInterfaceResources();
    controller = StatusBarItemController::create();
    system->setStatusBarItemController(controller);
  }
  void TearDown() override {
    platform::appkit::removeInterfaceResource("UpdateWindowController");
    platform::appkit::StatusBar::system().reset();
    platform::appkit::Window::resetWindowList();
    SystemTest::TearDown();
  }
  // Runs the main thread until every check begun has answered on it.
  static void finishChecks() {
    // The answer arrives as work on the main queue, so this thread has to run that queue; merely
    // sleeping would never bring the count to zero. After 60 seconds the helper fails and returns,
    // and the calling test continues.
    ASSERT_TRUE(platform::dispatch::runMainUntil([] { return versionChecksUnderWay() == 0; }, 60));
  }
  std::shared_ptr<StatusBarItemController> controller;
};

// With the setting off, the check ends before any request, so there is nothing to wait for. The
// window controller is made on demand, and a null one proves that no update was ever shown.
TEST_F(UpdateCheckTest, ShowsTheUpdateWindowForANewerVersionOnlyWhenChecksAreOn) {
  UserDefaults::standard()->setObject(false, "automaticCheckForUpdates");
  system->checkForUpdate();
  EXPECT_TRUE(platform::foundation::requestedURLs().empty()) << "nothing fetched";
  EXPECT_EQ(controller->updateWindowController(), nullptr);

  UserDefaults::standard()->setObject(true, "automaticCheckForUpdates");
  system->checkForUpdate();
  finishChecks();
  ASSERT_NE(controller->updateWindowController(), nullptr);
  EXPECT_TRUE(controller->updateWindowController()->window()->isVisible());
}

// The running version is fixed at 1.5 so that the first case is up to date and the second would be
// an update if 1.6 were not skipped. The four cases share a controller, so a window opened by one
// would also fail those after it.
TEST_F(UpdateCheckTest, TheAutomaticCheckIsSilentUnlessThereIsAnUpdate) {
  Bundle::setMain(std::make_shared<Bundle>(
      "/Applications/Brindlemoor.app",
      platform::foundation::InfoDictionary{{"CFBundleShortVersionString", std::string("1.5")}}));
  struct Case {
    std::optional<std::string> served;  // none: the server cannot be reached
    std::string skipping;
  } cases[] = {
      {R"({"version":"1.5","releaseNotes":""})", ""},     // up to date
      {R"({"version":"1.6","releaseNotes":""})", "1.6"},  // skipped
      {std::nullopt, ""},                                 // failed
      {"<html>Not Found</html>", ""},                     // failed
  };
  for (const auto& c : cases) {
    platform::foundation::setURLTransport([&](const std::string&) {
      return c.served ? platform::foundation::URLFetch{*c.served, ""}
                      : platform::foundation::URLFetch{std::nullopt, "offline"};
    });
    UserDefaults::standard()->setObject(c.skipping, "skippingVersion");
    system->checkForUpdate();
    // The transport refers to the current case, and the fetch runs on another thread, so it must
    // have answered before the loop moves on.
    finishChecks();
    EXPECT_EQ(controller->updateWindowController(), nullptr) << c.served.value_or("offline");
    EXPECT_EQ(alerts.count(), 0u) << c.served.value_or("offline");
  }
  // Four requests for four cases: the silence came from the outcomes, not from checks that were
  // never made.
  EXPECT_EQ(platform::foundation::requestedURLs().size(), 4u);
  // The base TearDown does not reset the main bundle, so version 1.5 would otherwise stay for
  // later tests.
  Bundle::setMain(nullptr);
}

// A slow server holds neither the main thread nor the check past one fetch:
// the window names what that one fetch found.
TEST_F(UpdateCheckTest, AnUpdateIsFetchedOnceOffTheMainThreadAndHandedToTheWindow) {
  // The mutex guards answer, which the main thread writes and the fetching thread waits on. The
  // counter is atomic because it is read here without the lock.
  std::mutex mutex;
  std::condition_variable released;
  bool answer = false;
  std::atomic<int> fetches{0};
  platform::foundation::setURLTransport([&](const std::string&) {
    std::unique_lock lock(mutex);
    // Silent until the test has looked at the main thread; a minute at most,
    // so that a check that fetches on the main thread fails rather than
    // hangs, and no busy machine sees the answer come early.
    released.wait_for(lock, std::chrono::seconds(60), [&] { return answer; });
    // Counted after the wait, so zero means that the server is still silent. The number goes into
    // the reply: a first fetch gives "9.1" and "Notes 1", while a second would show up as "9.2" in
    // the window. The doubled braces are fmt's way of writing single ones.
    int n = ++fetches;
    return platform::foundation::URLFetch{
        fmt::format(R"({{"version":"9.{}","releaseNotes":"Notes {}"}})", n, n), ""};
  });
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check == 0 ? "automatic check" : "Check for Updates...");
    fetches = 0;
    {
      // Put back before the check begins; left true from the first pass, it would let the second
      // check's fetch answer at once.
      std::lock_guard lock(mutex);
      answer = false;
    }
    if (check == 0) {
      system->checkForUpdate();
    } else {
      controller->checkForUpdates(nullptr);
    }
    // The main thread is free while the server is silent.
    bool ran = false;
    // Queued behind the check that has just begun. If it runs while fetches is still zero, the
    // check has given the main thread back without waiting.
    platform::dispatch::mainQueue()->async([&] { ran = true; });
    EXPECT_TRUE(platform::dispatch::runMainUntil([&] { return ran; }, 60));
    EXPECT_EQ(fetches, 0) << "the main thread waited for the server";
    {
      std::lock_guard lock(mutex);
      answer = true;
    }
    // The wait tests answer itself, so a fetch that starts waiting only after this call still goes
    // through.
    released.notify_all();
    finishChecks();
    EXPECT_EQ(fetches, 1);
    ASSERT_NE(controller->updateWindowController(), nullptr);
    EXPECT_EQ(controller->updateWindowController()->shownVersion(), "9.1");
    // The label is held weakly by the controller, so it is locked to keep it alive while its text
    // is read.
    auto notes = controller->updateWindowController()->releaseNotesLabel.lock();
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->stringValue(), "Notes 1");
  }
}

// "Check for Updates..." says what went wrong: the server unreachable, or its
// version unreadable.
TEST_F(UpdateCheckTest, TheMenuItemsAlertSaysWhyTheCheckFailed) {
  const std::string unreachable = "Could not connect to server to check the latest version.";
  const std::string unreadable =
      "The server answered, but the latest version it names could not be read.";
  struct Case {
    std::optional<std::string> served;
    std::string informative;
  } cases[] = {
      {std::nullopt, unreachable},
      {R"({"version":"1.7b1","releaseNotes":""})", unreadable},
      {R"({"version":"2.0-rc1","releaseNotes":""})", unreadable},
      {"<html>Not Found</html>", unreadable},
  };
  for (const auto& c : cases) {
    platform::foundation::setURLTransport([&](const std::string&) {
      return c.served ? platform::foundation::URLFetch{*c.served, ""}
                      : platform::foundation::URLFetch{std::nullopt, "offline"};
    });
    // The recorder keeps alerts from earlier cases, so the count before the check is also the
    // index of the alert this case adds.
    const size_t before = alerts.count();
    controller->checkForUpdates(nullptr);
    finishChecks();
    ASSERT_EQ(alerts.count(), before + 1) << c.served.value_or("offline");
    EXPECT_EQ(alerts.alerts()[before].messageText, "Brindlemoor");
    EXPECT_EQ(alerts.alerts()[before].informativeText, c.informative)
        << c.served.value_or("offline");
  }
}

// A day is 86400 seconds: nothing may happen at 86399, one request at 86400 and a second after
// another full day, which shows that the timer repeats. No setting is changed here, so the
// registered defaults must have automatic checks on.
TEST_F(UpdateCheckTest, TheDailyTimerChecksOncePerDay) {
  // Stands in for real time and has to exist before the timer is started, so that the timer counts
  // by it.
  platform::dispatch::ScopedVirtualClock clock;
  system->startUpdateTimer();
  platform::dispatch::drainMainQueue();
  EXPECT_TRUE(platform::foundation::requestedURLs().empty()) << "the first check is a day away";
  clock->advance(86399);
  platform::dispatch::drainMainQueue();
  EXPECT_TRUE(platform::foundation::requestedURLs().empty());
  clock->advance(1);
  // Each advance needs both steps: draining lets the due timer begin its check, and finishChecks()
  // waits for the fetch it started.
  platform::dispatch::drainMainQueue();
  finishChecks();
  EXPECT_EQ(platform::foundation::requestedURLs().size(), 1u);
  clock->advance(86400);
  platform::dispatch::drainMainQueue();
  finishChecks();
  EXPECT_EQ(platform::foundation::requestedURLs().size(), 2u);
}

}  // namespace
