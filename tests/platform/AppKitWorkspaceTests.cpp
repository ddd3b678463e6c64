/*
 * Drives the one shared workspace object and the key event monitors through their public calls. A
 * fixture resets the workspace, then subscribes to the activation notification and collects the
 * process identifier from each one it hears. Those notifications travel through the main queue, so
 * a test must drain that queue before it looks at what was collected. The remaining tests check
 * launching, URL opening and which kind of monitor sees a key event, judging by return values, the
 * recorded requests and the application in front.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Workspace.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform::appkit;

namespace {

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workspace is a process-wide object, so applications, launchers and records left by an
    // earlier test would otherwise show up in this one.
    w.reset();
    token = w.notificationCenter().addObserver(
        didActivateApplicationNotification, [this](const platform::foundation::Notification& n) {
          activated.push_back(n.userInfo.at("processIdentifier"));
        });
  }
  void TearDown() override {
    w.notificationCenter().removeObserver(token);
    // Runs whatever is still queued now, after the observer is gone, so that no leftover post
    // waits in the queue when the next test starts.
    platform::dispatch::drainMainQueue();
    w.reset();
  }
  Workspace& w = Workspace::shared();
  platform::foundation::NotificationCenter::Token token = 0;
  std::vector<std::string> activated;
};

TEST_F(WorkspaceTest, ActivationIsAnnouncedOnTheMainQueueOncePerChangeOfFront) {
  w.addRunningApplication(10, "com.example.a", "A");
  w.addRunningApplication(11, "com.example.b", "B");
  ASSERT_TRUE(w.setFrontmostApplication(10));
  EXPECT_TRUE(activated.empty()) << "posted, not called inside the change";
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(activated, std::vector<std::string>{"10"});
  ASSERT_TRUE(w.setFrontmostApplication(10));  // already in front: nothing new
  ASSERT_TRUE(w.setFrontmostApplication(11));
  // No application 99 was added, so the change is refused and announces nothing; the final list
  // holds 10 and 11 alone.
  EXPECT_FALSE(w.setFrontmostApplication(99));
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(activated, (std::vector<std::string>{"10", "11"}));
}

TEST_F(WorkspaceTest, LaunchBringsARunningApplicationForwardAndHidesTheOthers) {
  auto a = w.addRunningApplication(10, "com.example.a", "A");
  auto logic = w.addRunningApplication(20, "com.apple.logic10", "Logic Pro X");
  w.setFrontmostApplication(10);
  EXPECT_TRUE(w.launchApplication("com.apple.logic10", launchAndHideOthers));
  EXPECT_EQ(w.frontmostApplication(), logic);
  EXPECT_TRUE(a->isHidden());
  EXPECT_FALSE(logic->isHidden());
  // Activating a hidden application shows it again.
  EXPECT_TRUE(a->activate());
  EXPECT_FALSE(a->isHidden());
}

TEST_F(WorkspaceTest, LaunchStartsAnApplicationThroughItsLauncherOrFails) {
  EXPECT_FALSE(w.launchApplication("com.apple.logic10", 0));
  w.setLauncher("com.apple.logic10",
                [this] { return w.addRunningApplication(30, "com.apple.logic10", "Logic Pro X"); });
  EXPECT_TRUE(w.launchApplication("com.apple.logic10", 0));
  ASSERT_NE(w.frontmostApplication(), nullptr);
  EXPECT_EQ(w.frontmostApplication()->processIdentifier(), 30);
  // Both attempts are on record, the failed one included: the last field is the outcome, false
  // before the launcher was set and true after.
  EXPECT_EQ(w.launchRequests(), (std::vector<LaunchRequest>{{"com.apple.logic10", 0, false},
                                                            {"com.apple.logic10", 0, true}}));
}

TEST_F(WorkspaceTest, OpensOnlyAbsoluteURLs) {
  EXPECT_TRUE(w.openURL("https://www.marrowfield.com/pages/brindlemoor-support"));
  EXPECT_FALSE(w.openURL("not a url"));
  EXPECT_EQ(w.openedURLs(),
            std::vector<std::string>{"https://www.marrowfield.com/pages/brindlemoor-support"});
}

TEST_F(WorkspaceTest, CurrentApplicationIsThisProcessAndDecidesWhereKeysGo) {
  auto me = RunningApplication::currentApplication();
  EXPECT_EQ(me->processIdentifier(), static_cast<int32_t>(::getpid()));
  EXPECT_EQ(me->bundleIdentifier(), "com.marrowfield.brindlemoor");
  EXPECT_EQ(RunningApplication::currentApplication(), me) << "listed once";

  int local = 0;
  int global = 0;
  addLocalMonitorForEvents(eventMaskKeyUp, [&](const Event& e) {
    ++local;
    return e;
  });
  addGlobalMonitorForEvents(eventMaskKeyUp, [&](const Event&) { ++global; });
  w.addRunningApplication(10, "com.example.a", "A");
  w.setFrontmostApplication(10);
  // Application 10 is in front here, so this key goes to the global monitor; the next one, after
  // this process is activated, goes to the local monitor. Hence one count each.
  deliverKeyEvent(eventForKey(0, 0, false, false));
  EXPECT_TRUE(me->activateWithOptions(activateIgnoringOtherApps));
  deliverKeyEvent(eventForKey(0, 0, false, false));
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(global, 1);
  EXPECT_EQ(local, 1);
  // The monitors hold references to the two local counters, so they have to go before the function
  // returns.
  resetEventMonitors();
}

}  // namespace
