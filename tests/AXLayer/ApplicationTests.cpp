/*
 * Tests how Application finds running programs, which processes its factories accept, how it lists
 * windows, and how the system-wide element hit-tests and keeps its timeout. The workspace supplies
 * identifiers, policies and termination, while the accessibility store supplies elements and
 * injected failures. Each test starts from the fixture's application 42 and adds or removes what
 * it needs. Several cases change one of the two sides alone, to show which one the answer depends
 * on.
 */
#include <gmock/gmock.h>

#include <thread>

#include "AXLayer/SystemWideElement.h"
#include "platform/ax/Accessibility.h"
#include "tests/AXLayer/AXLayerFixture.h"

using namespace AXLayer;
using platform::appkit::ActivationPolicy;
using platform::appkit::Workspace;
using platform::ax::Call;

namespace {

class ApplicationTest : public axlayertest::AXLayerFixture {
 protected:
  // Reduces the results to pids in their order, so that ElementsAre checks both the selection and
  // the sequence.
  static std::vector<int32_t> pids(const std::vector<std::shared_ptr<Application>>& apps) {
    std::vector<int32_t> out;
    for (const auto& app : apps) out.push_back(app->processID());
    return out;
  }
};

TEST_F(ApplicationTest, RunningApplicationsAreFoundByBundleIdentifierInWorkspaceOrder) {
  auto& workspace = Workspace::shared();
  workspace.addRunningApplication(50, "com.apple.logic10", "Logic Pro");
  workspace.addRunningApplication(51, std::nullopt, "No identifier");
  workspace.addRunningApplication(52, "com.apple.logic10", "Logic Pro");
  // 53 and -1 carry the wanted identifier, so only termination and the negative pid can keep them
  // out of the result.
  workspace.addRunningApplication(53, "com.apple.logic10", "Gone")->markTerminated();
  workspace.addRunningApplication(-1, "com.apple.logic10", "No process");
  for (int32_t pid : {50, 51, 52}) s.addProcess(pid);

  EXPECT_THAT(pids(Application::runningWithBundleIdentifier("com.apple.logic10")),
              ::testing::ElementsAre(50, 52));
  // The match is case-sensitive: "Logic10" does not find "logic10".
  EXPECT_TRUE(Application::runningWithBundleIdentifier("com.apple.Logic10").empty());
  EXPECT_TRUE(Application::runningWithBundleIdentifier("").empty())
      << "an application without an identifier never matches";
}

TEST_F(ApplicationTest, OnlyApplicationsThatMayShowAnInterfaceCountAsHavingOne) {
  auto& workspace = Workspace::shared();
  workspace.addRunningApplication(60, "com.example.agent", "Agent", ActivationPolicy::prohibited);
  workspace.addRunningApplication(61, "com.example.menu", "Menu", ActivationPolicy::accessory);
  workspace.addRunningApplication(62, "com.example.ended", "Ended")->markTerminated();
  for (int32_t pid : {60, 61}) s.addProcess(pid);
  // 42 comes first because SetUp added it before the others. 60 is dropped for its policy and 62
  // because it has ended; an accessory application such as 61 counts.
  EXPECT_THAT(pids(Application::runningWithUserInterface()), ::testing::ElementsAre(42, 61));
}

TEST_F(ApplicationTest, InitialisersRefuseNegativeUnknownAndTerminatedProcesses) {
  // withKnownPid refuses only the negative pid here and accepts 999, which nobody registered;
  // withPid refuses 999 too.
  EXPECT_EQ(Application::withKnownPid(-1), nullptr);
  auto known = Application::withKnownPid(999);
  ASSERT_TRUE(known) << "the platform is not asked whether the process exists";
  EXPECT_EQ(known->element(), platform::ax::createApplication(999));
  EXPECT_EQ(known->messagingTimeout(), 0);

  EXPECT_EQ(Application::withPid(999), nullptr);
  ASSERT_TRUE(Application::withPid(42));
  // Compares an Application with a plain UIElement: equality follows the element, not the
  // wrapper's class.
  EXPECT_EQ(*Application::withPid(42), *wrap(appElement));

  auto running = platform::appkit::RunningApplication::withProcessIdentifier(42);
  EXPECT_TRUE(Application::withRunningApplication(running));
  // Marks the workspace's entry as ended while the store still has process 42. withPid must
  // therefore heed the workspace, not just the element.
  running->markTerminated();
  EXPECT_EQ(Application::withRunningApplication(running), nullptr);
  EXPECT_EQ(Application::withPid(42), nullptr);
}

// Three outcomes are kept apart: an empty list when there are no windows, nullopt when the
// attribute is unsupported, and a thrown AXError for other failures.
TEST_F(ApplicationTest, WindowElementsListTheWindowsOrNoneWithoutTheAttribute) {
  auto app = Application::withKnownPid(42);
  auto windows = app->windowElements();
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ(*windows->front(), *wrap(window));
  // Windows come back as plain elements, never as Application objects.
  EXPECT_EQ(dynamic_cast<Application*>(windows->front().get()), nullptr);

  s.destroyElement(window);
  EXPECT_THAT(app->windowElements(), ::testing::Optional(::testing::IsEmpty()));

  s.injectFailure(Call::copyAttributeValue, kAXErrorAttributeUnsupported, appElement, "AXWindows",
                  1);
  EXPECT_EQ(app->windowElements(), std::nullopt);
  // An application that cannot answer must not look like one without windows, so this code throws
  // where the unsupported attribute gave nullopt.
  s.injectFailure(Call::copyAttributeValue, kAXErrorCannotComplete, appElement, "AXWindows", 1);
  EXPECT_THROW(app->windowElements(), AXError);

  // An entry that is no element makes the whole call throw; it is not skipped.
  s.setAttribute(appElement, "AXWindows", Value::array({Value::text("not a window")}));
  EXPECT_THROW(app->windowElements(), AXError);

  s.removeProcess(42);
  try {
    app->windowElements();
    ADD_FAILURE() << "an ended process has no windows to list";
  } catch (const AXError& e) {
    EXPECT_EQ(e, kAXErrorInvalidUIElement);
  }
}

TEST_F(ApplicationTest, TheSharedSystemWideElementIsOneObjectThatHitTestsEveryProcess) {
  EXPECT_EQ(sharedSystemWide().get(), SystemWideElement::shared().get());
  EXPECT_EQ(sharedSystemWide()->element(), platform::ax::createSystemWide());
  // The point lies in the gain field's frame, x 100 to 180 and y 100 to 120, so the deepest
  // element is returned and not the window around it.
  auto hit = sharedSystemWide()->hitTest(120, 105);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, *wrap(gain));
  // Outside the window's frame, which starts at (0, 0), there is nothing to hit, and the answer is
  // null without an exception.
  EXPECT_EQ(sharedSystemWide()->hitTest(-10, -10), nullptr);
}

TEST_F(ApplicationTest, TheSystemWideTimeoutIsStoredAndAppliedFromAnyThread) {
  // A negative timeout is stored as 0.
  UIElement::setSystemWideMessagingTimeout(-3);
  EXPECT_EQ(UIElement::systemWideMessagingTimeout(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // The threads store 1, 2, 3 and 4 over and over, so whichever store comes last, the final
        // value lies between 1 and 4.
        UIElement::setSystemWideMessagingTimeout(static_cast<float>(t + 1));
        (void)UIElement::systemWideMessagingTimeout();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  float stored = UIElement::systemWideMessagingTimeout();
  EXPECT_GE(stored, 1);
  EXPECT_LE(stored, 4);
  // Saving the field and passing it to the platform must act as one step. Otherwise two threads
  // could interleave and leave, say, 2 in the field and 3 in the platform.
  EXPECT_EQ(s.messagingTimeout(platform::ax::createSystemWide()), stored)
      << "the field and the platform agree after racing stores";
}

}  // namespace
