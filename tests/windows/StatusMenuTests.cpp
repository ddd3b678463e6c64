// The status item's menu as a user meets it: its entries, the windows it
// opens (once each, floating, centred, where the user left them), the update
// check on demand, the help page and quitting.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "application/AboutWindowController.h"
#include "application/PreferencesWindowController.h"
#include "application/UpdateWindowController.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/InterfaceResources.h"
#include "platform/appkit/Screen.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"
#include "tests/windows/RunningApplicationFixture.h"

namespace Brindlemoor::testing {
namespace {

namespace appkit = platform::appkit;

using StatusMenuTest = RunningApplicationFixture;

TEST_F(StatusMenuTest, OffersFiveCommandsBetweenTwoSeparatorsWithoutShortcuts) {
  launch();
  // The application's own item is taken to be the last one in the system status bar, so this has
  // to follow launch().
  auto item = appkit::StatusBar::system().items().back();
  EXPECT_EQ(item->length(), appkit::variableStatusItemLength);
  EXPECT_EQ(item->button()->imageName(), "statusbar-icon");
  auto menu = item->click();
  ASSERT_NE(menu, nullptr);

  // The rows stand in menu order and are compared by index, so a new menu entry needs its row at
  // the same place.
  struct Expected {
    const char* title;  // none: a separator
    const char* action;
    // False expects a null target: terminate: is then left to the responder chain, while the other
    // commands go straight to the status controller.
    bool toController;
  } expected[] = {
      {"About Brindlemoor", "showAboutWindow:", true},
      {"Check for Updates...", "checkForUpdates:", true},
      {nullptr, "", false},
      {"Preferences...", "showPreferencesWindow:", true},
      {"Online Help...", "openHelpURL:", true},
      {nullptr, "", false},
      {"Quit Brindlemoor", "terminate:", false},
  };
  // Stops the test on a mismatch, because the loop asks the menu for an entry at each index of the
  // table.
  ASSERT_EQ(menu->numberOfItems(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    auto entry = menu->itemAt(i);
    EXPECT_EQ(entry->isSeparatorItem(), expected[i].title == nullptr) << i;
    // A separator is checked for its kind alone; its row has a null title that must not reach the
    // string comparison below.
    if (!expected[i].title) continue;
    EXPECT_EQ(entry->title(), expected[i].title);
    EXPECT_EQ(entry->keyEquivalent(), "") << entry->title();
    EXPECT_EQ(entry->action(), expected[i].action);
    EXPECT_EQ(entry->target(), expected[i].toController
                                   ? std::static_pointer_cast<appkit::Responder>(statusController())
                                   : nullptr);
  }
}

TEST_F(StatusMenuTest, AboutShowsTheVersionInAFloatingCentredWindowCreatedOnce) {
  // The other tests run as 1.5 without setting it, so 2.4.1 in the label can only come from the
  // version set here.
  setRunningVersion("2.4.1");
  launch();
  ASSERT_TRUE(chooseFromStatusMenu("About Brindlemoor"));
  auto about = statusController()->aboutWindowController();
  ASSERT_NE(about, nullptr);
  auto window = about->window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(appkit::Window::keyWindow(), window);
  EXPECT_EQ(window->level(), appkit::windowLevel::floating);
  // Midpoints are compared instead of origins, so the test holds for any window size; the first
  // screen is the one that counts.
  const auto screen = appkit::Screen::screens().front().frame();
  EXPECT_EQ(window->frame().midX(), screen.midX());
  EXPECT_EQ(window->frame().midY(), screen.midY());
  EXPECT_EQ(appkit::requireOutlet(about->versionLabel, "versionLabel")->stringValue(), "2.4.1");

  // The controller and window pointers from the first showing are kept. The same controller, and
  // that same window visible again, prove reuse; a second window would leave this one closed.
  window->close();
  chooseFromStatusMenu("About Brindlemoor");
  EXPECT_EQ(statusController()->aboutWindowController(), about);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(StatusMenuTest, PreferencesTwiceShowsTheSameWindowWhereTheUserLeftIt) {
  launch();
  chooseFromStatusMenu("Preferences...");
  auto preferences = statusController()->preferencesWindowController();
  ASSERT_NE(preferences, nullptr);
  auto window = preferences->window();
  // Only the origin moves and the size is kept. If each showing centred the window again, the
  // origin read at the end would no longer be 40, 60.
  window->setFrame({{40, 60}, window->frame().size}, false);
  window->close();

  chooseFromStatusMenu("Preferences...");
  EXPECT_EQ(statusController()->preferencesWindowController(), preferences);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->frame().origin, (appkit::Point{40, 60}));
}

TEST_F(StatusMenuTest, TheAboutWindowsKeyCommandsButtonOpensThePreferencesWindowOnce) {
  launch();
  // Preferences is opened first so that its controller exists before the button is pressed. About
  // then becomes the front window, and the button has to bring back that same controller's window
  // as the key window.
  chooseFromStatusMenu("Preferences...");
  auto preferences = statusController()->preferencesWindowController();
  chooseFromStatusMenu("About Brindlemoor");
  auto about = statusController()->aboutWindowController();
  // The cast gives null both when no view has the identifier and when the view found is not a
  // button; the assertion below catches either.
  auto button = std::dynamic_pointer_cast<appkit::Button>(
      about->window()->contentView()->viewWithIdentifier("keyCommandsButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->performClick());
  EXPECT_EQ(statusController()->preferencesWindowController(), preferences);
  EXPECT_EQ(appkit::Window::keyWindow(), preferences->window());
}

TEST_F(StatusMenuTest, CheckForUpdatesAnswersWithTheWindowOrAnAlert) {
  launch();
  // The running version is 1.5, so a latest version of 1.5 is up to date, 1.6 is newer and no
  // value stands for a server that failed.
  struct Case {
    std::optional<std::string> latest;
    std::string skipping;
    std::optional<appkit::ShownAlert> alert;  // none: the update window
  } cases[] = {
      {"1.5", "",
       appkit::ShownAlert{"Brindlemoor is up to date.", "Current version is 1.5", {"OK"}}},
      {std::nullopt, "",
       appkit::ShownAlert{
           "Brindlemoor", "Could not connect to server to check the latest version.", {"OK"}}},
      {"1.6", "", std::nullopt},
      // A version the user skipped is still offered when asked for.
      {"1.6", "1.6", std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so its count covers that case alone and can be compared with
    // exactly 1 or 0.
    appkit::AlertRecorder alerts;
    latestVersion = c.latest;
    // Stored before each check, so no case runs with the skipped version of the one before it.
    defaults()->setObject(c.skipping, skippingVersion);
    ASSERT_TRUE(chooseFromStatusMenu("Check for Updates..."));
    if (c.alert) {
      // An assertion, not an expectation, because the first alert is read on the next line.
      ASSERT_EQ(alerts.count(), 1u) << c.latest.value_or("offline");
      EXPECT_EQ(alerts.alerts()[0], *c.alert);
    } else {
      EXPECT_EQ(alerts.count(), 0u);
      auto update = statusController()->updateWindowController();
      ASSERT_NE(update, nullptr);
      EXPECT_TRUE(update->window()->isVisible());
      // Two cases in a row expect this window. Left open, it would make the second one pass
      // without being shown again.
      update->window()->close();
    }
  }
}

TEST_F(StatusMenuTest, OnlineHelpOpensTheHelpPageAndQuitEndsTheApplication) {
  launch();
  chooseFromStatusMenu("Online Help...");
  auto opened = appkit::Workspace::shared().openedURLs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], *helpPageURL());
  EXPECT_TRUE(opened[0].ends_with("/pages/brindlemoor-support"));

  // An address the workspace cannot open is logged.
  platform::log::LogCapture log;
  // Called directly, since the menu only opens the help page. The count of opened addresses below
  // must stay at 1, showing that the failed one was not recorded as opened.
  openURL("pages/no-scheme");
  EXPECT_EQ(log.messages(platform::log::Channel::nslog),
            std::vector<std::string>{"Unable to open URL: pages/no-scheme"});
  EXPECT_EQ(appkit::Workspace::shared().openedURLs().size(), 1u);

  auto& application = appkit::Application::shared();
  // run() returns only when the application has ended, so the quit is queued beforehand and gets
  // chosen from inside the running loop.
  platform::dispatch::mainQueue()->async([&] { chooseFromStatusMenu("Quit Brindlemoor"); });
  application.run();
  EXPECT_FALSE(application.isRunning());
}

// Another instance (a child process) that holds the settings file's lock
// for `microseconds` from the time this returns; -1 when it could not start.
pid_t holdSettingsLock(const std::filesystem::path& file, int64_t microseconds) {
  // The child reports over this pipe that it has the lock; without that, the caller could change a
  // setting before the lock was taken.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t holder = ::fork();
  if (holder == 0) {
    // The lock is on a file beside the settings file, with .lock added to its name, and is created
    // if it does not exist yet.
    int fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    // The child leaves through _exit, which skips the exit handlers and static destructors it
    // inherited from the test process.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    // Nothing unlocks explicitly: the lock goes when the child exits and its descriptor is closed.
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    ::_exit(0);
  }
  // Reading blocks until the child's byte arrives, and the child writes it only after flock has
  // succeeded. After a failed fork the read is skipped, as no one would write.
  char byte = 0;
  if (holder > 0 && ::read(ready[0], &byte, 1) != 1) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    holder = -1;
  }
  ::close(ready[0]);
  ::close(ready[1]);
  // The caller has to reap this child with waitpid, or it remains as a zombie.
  return holder;
}

// Another instance (a child process here) holds the settings file's lock for
// 3 s while a setting changes and the user quits: the setting still reaches
// the file.
TEST_F(StatusMenuTest, ASettingThatWaitsForTheLockReachesTheFileAtQuit) {
  const auto file = useSettingsFile();
  launch();
  // Started before the setting changes, so that the write finds the lock already taken.
  const pid_t holder = holdSettingsLock(file, 3'000'000);
  ASSERT_GE(holder, 0);

  ::testing::internal::CaptureStderr();
  defaults()->setObject(int64_t{7}, "midiCCNr");
  auto& application = appkit::Application::shared();
  platform::dispatch::mainQueue()->async([&] { chooseFromStatusMenu("Quit Brindlemoor"); });
  application.run();
  ::testing::internal::GetCapturedStderr();
  int status = 0;
  // Waiting here reaps the child. An exit status of 0 shows that it got the lock and slept its
  // full time, so the lock really was contested.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Read through a new UserDefaults on the file, not the object that took the setting, so a value
  // held only in memory would not pass.
  EXPECT_EQ(platform::foundation::UserDefaults(file).objectForKey("midiCCNr"),
            platform::foundation::DefaultsValue(int64_t{7}));
}

// Logging out sends SIGTERM, Ctrl-C in a terminal SIGINT: either ends the
// application through its quit, which writes the setting still waiting for
// another instance's lock.
class QuitSignalTest : public RunningApplicationFixture,
                       public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignalTest, QuitsTheApplicationAndWritesThePendingSetting) {
  const int signal = GetParam();
  const auto file = useSettingsFile();
  launch();
  const pid_t holder = holdSettingsLock(file, 500'000);
  ASSERT_GE(holder, 0);

  ::testing::internal::CaptureStderr();
  // The signal's own number serves as the value, so each of the two runs expects a different one.
  defaults()->setObject(int64_t{signal}, "midiCCNr");  // waits for the lock
  auto& application = appkit::Application::shared();
  // Queued so that the signal arrives while run() is at work. Unhandled, either signal would by
  // default end the whole test process.
  platform::dispatch::mainQueue()->async([signal] { ::kill(::getpid(), signal); });
  application.run();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(application.isRunning());
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(platform::foundation::UserDefaults(file).objectForKey("midiCCNr"),
            platform::foundation::DefaultsValue(int64_t{signal}));
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT));

// A silent server: the user chooses the command again and again while the
// first check waits. One fetch, one answer.
TEST_F(StatusMenuTest, ChecksChosenWhileOneIsUnderWayAreAnsweredByIt) {
  launch();
  // Shared with the fetching thread, which may outlive a failed test.
  auto fetches = std::make_shared<std::atomic<int>>(0);
  // Holds the fetch back until the test has made all its choices; set to true, it lets this fetch
  // and later ones return at once.
  auto answer = std::make_shared<std::atomic<bool>>(false);
  platform::foundation::setURLTransport([fetches, answer](const std::string&) {
    ++*fetches;
    // Bounds the wait, so that a test that fails before setting the answer does not leave the
    // thread polling forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*answer && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return platform::foundation::URLFetch{std::nullopt, "offline"};
  });
  appkit::AlertRecorder alerts;
  for (int i = 0; i < 20; ++i) {
    // The item is performed directly because chooseFromStatusMenu comes back with the answer
    // already given, as the last lines here rely on, and this answer is being withheld.
    auto items = appkit::StatusBar::system().items();
    ASSERT_TRUE(items.back()->click()->performItemWithTitle("Check for Updates..."));
    platform::dispatch::drainMainQueue();
  }
  *answer = true;
  // Must follow the release of the answer, since the fetch under way cannot finish before it. The
  // 20 choices then amount to 1 fetch and 1 alert.
  finishVersionChecks();
  EXPECT_EQ(*fetches, 1);
  EXPECT_EQ(alerts.count(), 1u);
  // Once answered, the command checks again.
  ASSERT_TRUE(chooseFromStatusMenu("Check for Updates..."));
  // Both counts run on from the first round, so one more check makes each of them 2.
  EXPECT_EQ(*fetches, 2);
  EXPECT_EQ(alerts.count(), 2u);
}

TEST_F(StatusMenuTest, FailingToComeForwardStopsForAboutButOnlyLogsForTheUpdateWindow) {
  launch();
  // This process may not become active.
  appkit::Workspace::shared().addRunningApplication(static_cast<int32_t>(::getpid()),
                                                    "com.marrowfield.brindlemoor", "Brindlemoor",
                                                    appkit::ActivationPolicy::prohibited);
  // While this object lives, a fatal stop arrives as an exception the test can catch instead of
  // ending the process.
  platform::ThrowingFatalErrors fatal;
  for (const char* title : {"About Brindlemoor", "Preferences..."}) {
    try {
      chooseFromStatusMenu(title);
      ADD_FAILURE() << title << " did not stop";
    } catch (const platform::FatalErrorException& e) {
      EXPECT_EQ(std::string(e.what()), "couldn't activate Brindlemoor");
    }
  }

  // Capturing starts only now, so the message found below belongs to the update check and not to
  // the two stops above.
  platform::log::LogCapture log;
  latestVersion = "1.6";
  chooseFromStatusMenu("Check for Updates...");
  EXPECT_TRUE(log.contains("Couldn't activate Brindlemoor"));
  // The controller has been created even though its window stayed hidden.
  EXPECT_FALSE(statusController()->updateWindowController()->window()->isVisible());
}

TEST_F(StatusMenuTest, AnAboutWindowWithoutItsLabelOrVersionStopsTheProgramNamingIt) {
  launch();
  platform::ThrowingFatalErrors fatal;
  // Chooses About and expects a stop whose message contains the given name; reaching the line
  // after the choice is itself the failure.
  auto expectStop = [&](const std::string& named) {
    try {
      chooseFromStatusMenu("About Brindlemoor");
      ADD_FAILURE() << "the About window loaded without " << named;
    } catch (const platform::FatalErrorException& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  };
  // A packaging fault of the bundle: no version to show.
  platform::foundation::Bundle::setMain(std::make_shared<platform::foundation::Bundle>(
      "/Applications/Brindlemoor.app", platform::foundation::InfoDictionary{}));
  expectStop("CFBundleShortVersionString");

  // And one of the resource: the label is not connected.
  setRunningVersion("1.5");
  // Replaces the window's resource with a bare window that has no label. The version is restored
  // first, so that it cannot be the cause of this stop.
  appkit::registerWindowResource("AboutWindowController", [](const auto&) {
    return appkit::Window::make({{0, 0}, {300, 200}});
  });
  // The menu keeps the controller it made above; a new one loads the resource.
  auto fresh = std::make_shared<AboutWindowController>();
  // Only window() is inside the try: creating the controller must succeed, and the stop has to
  // come from loading.
  try {
    fresh->window();
    ADD_FAILURE() << "the About window loaded without its version label";
  } catch (const platform::FatalErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("versionLabel"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace Brindlemoor::testing
