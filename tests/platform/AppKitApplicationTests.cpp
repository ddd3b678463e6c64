/*
 * Takes the application from launch to termination and follows key events to their monitors.
 * ApplicationMain() runs the function given to setMainInterface(), which installs a delegate, then
 * tells the delegate of the launch and runs the main queue until terminate() or a quit signal. The
 * application, the monitors and the simulated keyboard are shared by the whole process, so tests
 * put them back when done. A key event goes to global or local monitors depending on the frontmost
 * test that the fixture installs.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/carbon/Keyboard.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform::appkit;

namespace {

struct RecordingDelegate : ApplicationDelegate {
  std::vector<std::string>* calls;
  explicit RecordingDelegate(std::vector<std::string>* c) : calls(c) {}
  void applicationDidFinishLaunching() override {
    calls->push_back("launched");
    // Queued rather than called directly, so that it runs in the loop itself, after the launch
    // call has returned. The block holds a bare `this`, so the delegate has to live until then.
    platform::dispatch::mainQueue()->async([this] {
      calls->push_back("first turn");
      Application::shared().terminate();
    });
  }
  void applicationWillTerminate() override { calls->push_back("terminate"); }
};

}  // namespace

TEST(ApplicationMain, BuildsTheInterfaceLaunchesRunsTheLoopAndReturnsOnTerminate) {
  std::vector<std::string> calls;
  setMainInterface([&](Application& app) {
    calls.push_back("interface");
    app.setDelegate(std::make_shared<RecordingDelegate>(&calls));
  });
  EXPECT_EQ(ApplicationMain(0, nullptr), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"interface", "launched", "first turn", "terminate"}));
  EXPECT_FALSE(Application::shared().isRunning());
  // Quitting twice tells the delegate once.
  Application::shared().terminate();
  EXPECT_EQ(calls.size(), 4u);
  // The delegate and the interface function both refer to the local `calls`, so they are let go
  // before it goes out of scope.
  Application::shared().reset();
  setMainInterface(nullptr);
}

// A quit signal while the application runs ends it through terminate(), so
// the delegate is told; afterwards the signal's previous handling is back.
TEST(ApplicationMain, SIGTERMAndSIGINTEndTheRunThroughTerminate) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    struct sigaction before {};
    // With no new action given, sigaction only reads the current handling, kept here to compare
    // with after the run.
    ASSERT_EQ(::sigaction(signal, nullptr, &before), 0);
    std::vector<std::string> calls;
    struct SignalledDelegate : ApplicationDelegate {
      std::vector<std::string>* calls;
      int signal;
      SignalledDelegate(std::vector<std::string>* c, int s) : calls(c), signal(s) {}
      void applicationDidFinishLaunching() override {
        // The signal is sent from the main queue, so the loop is already running when it arrives.
        // The number is copied into the block, which then does not depend on the delegate.
        platform::dispatch::mainQueue()->async([s = signal] { ::kill(::getpid(), s); });
      }
      void applicationWillTerminate() override { calls->push_back("terminate"); }
    };
    setMainInterface([&](Application& app) {
      app.setDelegate(std::make_shared<SignalledDelegate>(&calls, signal));
    });
    EXPECT_EQ(ApplicationMain(0, nullptr), 0);
    EXPECT_EQ(calls, std::vector<std::string>{"terminate"});
    struct sigaction after {};
    ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    Application::shared().reset();
    setMainInterface(nullptr);
  }
}

// A quit that takes its time: the first quit signal starts it, and while the
// delegate is told, a second one comes. The quit waits for it to end the
// process, but not for ever.
void quitSlowlyOnTwoSignals(int first, int second) {
  struct SlowDelegate : ApplicationDelegate {
    int first, second;
    SlowDelegate(int f, int s) : first(f), second(s) {}
    void applicationDidFinishLaunching() override {
      platform::dispatch::mainQueue()->async([s = first] { ::kill(::getpid(), s); });
    }
    void applicationWillTerminate() override {
      ::kill(::getpid(), second);
      // If the second signal does not end the process, the wait runs out after ten seconds and the
      // exit code 0 below fails the death test instead of hanging it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  };
  setMainInterface(
      [&](Application& app) { app.setDelegate(std::make_shared<SlowDelegate>(first, second)); });
  ApplicationMain(0, nullptr);
  std::exit(0);
}

// Ctrl-C pressed again, or a log-out during a slow quit: the second quit
// signal ends the process at once, whichever kind each one is.
TEST(ApplicationMainDeathTest, ASecondQuitSignalOfEitherKindEndsTheProcess) {
  // This style starts the test program afresh for the child instead of continuing in a bare fork,
  // which matters once the process has more than one thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<int, int> signals[] = {
      {SIGTERM, SIGINT}, {SIGINT, SIGTERM}, {SIGTERM, SIGTERM}, {SIGINT, SIGINT}};
  for (auto [first, second] : signals) {
    SCOPED_TRACE(::testing::Message() << "signal " << first << ", then " << second);
    // The process must die by the second signal; for the mixed pairs this also shows that the
    // first one did not kill it.
    EXPECT_EXIT(quitSlowlyOnTwoSignals(first, second), ::testing::KilledBySignal(second), "");
  }
}

class EventMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setFrontmostTest([this] { return frontmost; });
  }
  void TearDown() override {
    // Monitors capture locals of the test and the frontmost test captures the fixture, so both are
    // removed before either is destroyed.
    resetEventMonitors();
    setFrontmostTest(nullptr);
  }
  bool frontmost = false;
};

TEST_F(EventMonitorTest, GlobalMonitorsSeeKeysBoundForOtherApplicationsByMask) {
  std::vector<EventType> seen;
  // The mask leaves out key-down, so the first of the three events below is delivered and recorded
  // but never reaches this monitor.
  addGlobalMonitorForEvents(eventMaskKeyUp | eventMaskFlagsChanged,
                            [&](const Event& e) { seen.push_back(e.type); });
  auto local = addLocalMonitorForEvents(eventMaskKeyUp, [&](const Event&) -> std::optional<Event> {
    ADD_FAILURE() << "local monitor called while another application is frontmost";
    return std::nullopt;
  });
  deliverKeyEvent({EventType::keyDown, 1, 0, "s"});
  deliverKeyEvent({EventType::keyUp, 1, 0, "s"});
  deliverKeyEvent({EventType::flagsChanged, 56, 0x20000, ""});
  EXPECT_EQ(seen, (std::vector<EventType>{EventType::keyUp, EventType::flagsChanged}));
  ASSERT_EQ(deliveredEvents().size(), 3u);
  EXPECT_FALSE(deliveredEvents()[0].toThisApplication);
  removeMonitor(local);
}

TEST_F(EventMonitorTest, LocalMonitorsCanSwallowWhenThisApplicationIsFrontmost) {
  frontmost = true;
  int globalCalls = 0;
  addGlobalMonitorForEvents(eventMaskKeyDown, [&](const Event&) { ++globalCalls; });
  auto token =
      addLocalMonitorForEvents(eventMaskKeyDown, [](const Event& e) -> std::optional<Event> {
        // Returning nothing swallows the event; returning it, changed or not, passes it on.
        if (e.keyCode == 53) return std::nullopt;
        return e;
      });
  deliverKeyEvent({EventType::keyDown, 53, 0, "\x1b"});
  deliverKeyEvent({EventType::keyDown, 0, 0, "a"});
  EXPECT_EQ(globalCalls, 0);
  // A swallowed event is not recorded as delivered, so only the "a" is there. Once the monitor is
  // removed, the same Escape key gets through and makes two.
  ASSERT_EQ(deliveredEvents().size(), 1u);
  EXPECT_EQ(deliveredEvents()[0].event.keyCode, 0);
  EXPECT_TRUE(deliveredEvents()[0].toThisApplication);

  removeMonitor(token);
  deliverKeyEvent({EventType::keyDown, 53, 0, "\x1b"});
  EXPECT_EQ(deliveredEvents().size(), 2u);
}

TEST_F(EventMonitorTest, DeliveryFromAnotherThreadRunsOnTheMainThread) {
  bool onMain = false;
  addGlobalMonitorForEvents(eventMaskKeyUp,
                            [&](const Event&) { onMain = platform::dispatch::isMainThread(); });
  std::thread([] { deliverKeyEvent({EventType::keyUp, 1, 0, ""}); }).join();
  // The other thread has finished, yet the monitor has not run: delivery was only queued, and
  // draining the main queue here runs it.
  EXPECT_FALSE(onMain);
  platform::dispatch::drainMainQueue();
  EXPECT_TRUE(onMain);
}

TEST_F(EventMonitorTest, KeysOfTheSimulatedKeyboardThatNoHotKeyTookReachTheMonitors) {
  std::vector<Event> seen;
  addGlobalMonitorForEvents(eventMaskKeyDown | eventMaskKeyUp | eventMaskFlagsChanged,
                            [&](const Event& e) { seen.push_back(e); });
  platform::carbon::Keyboard::press(0, 0x100000);
  platform::carbon::Keyboard::press(0, 0x100000);  // held: a repeat
  platform::carbon::Keyboard::release(0, 0x100000);
  platform::carbon::Keyboard::type(56, 0x20000);  // shift
  platform::dispatch::drainMainQueue();
  // A second press without a release is marked as a repeat. Typing the shift key presses and
  // releases it, which gives two flag changes and no key-down or key-up.
  EXPECT_EQ(seen, (std::vector<Event>{{EventType::keyDown, 0, 0x100000, "a", false, "a"},
                                      {EventType::keyDown, 0, 0x100000, "a", true, "a"},
                                      {EventType::keyUp, 0, 0x100000, "a", false, "a"},
                                      {EventType::flagsChanged, 56, 0x20000, "", false, ""},
                                      {EventType::flagsChanged, 56, 0x20000, "", false, ""}}));
  platform::carbon::Keyboard::resetForTesting();
}

TEST(KeyEvents, CarryTheLayoutsCharactersAndTheFunctionFlagOfFunctionKeys) {
  struct Case {
    uint16_t keyCode;
    uint64_t flags;
    std::string characters;
    uint64_t expectedFlags;
  } cases[] = {
      {5, 0, "g", 0},
      {5, 0x20000, "G", 0x20000},                          // shift chooses the shifted character
      {5, 0x100000, "g", 0x100000},                        // command does not
      {96, 0, "\xEF\x9C\x88", eventModifierFlagFunction},  // F5: U+F708
      {126, 0x40000, "\xEF\x9C\x80", 0x40000 | eventModifierFlagFunction},  // up arrow
      {36, 0, "\r", 0},  // Return is no function key
  };
  for (const auto& c : cases) {
    const Event event = eventForKey(c.keyCode, c.flags, true, false);
    EXPECT_EQ(event.characters, c.characters) << c.keyCode;
    // Shift counts even in the characters that ignore modifiers, so both fields expect the same
    // text, "G" for the shifted key.
    EXPECT_EQ(event.charactersIgnoringModifiers, c.characters) << c.keyCode;
    EXPECT_EQ(event.modifierFlags, c.expectedFlags) << c.keyCode;
  }
  EXPECT_EQ(eventForKey(55, 0x100000, true, false).charactersIgnoringModifiers, "")
      << "a modifier key types nothing";
}
