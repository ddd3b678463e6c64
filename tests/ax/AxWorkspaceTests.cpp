/*
 * Checks how the shared workspace lists applications, finds them and picks the frontmost one. The
 * tests add applications under made-up process numbers, then read them back through the workspace
 * or the static lookups of RunningApplication, which answer from the same list.
 */
#include <gmock/gmock.h>

#include "tests/ax/AxTestSupport.h"

using namespace platform::appkit;

namespace {

class AxWorkspace : public axtest::AxFixture {
 protected:
  Workspace& w = Workspace::shared();
};

TEST_F(AxWorkspace, ListsApplicationsInLaunchOrderAndFindsThem) {
  auto finder = w.addRunningApplication(10, "com.apple.finder", "Finder");
  auto logic1 = w.addRunningApplication(20, "com.apple.logic10", "Logic Pro X");
  auto agent = w.addRunningApplication(30, std::nullopt, "agent", ActivationPolicy::prohibited);
  auto logic2 = w.addRunningApplication(40, "com.apple.logic10", "Logic Pro X");
  EXPECT_THAT(w.runningApplications(), ::testing::ElementsAre(finder, logic1, agent, logic2));
  EXPECT_THAT(RunningApplication::withBundleIdentifier("com.apple.logic10"),
              ::testing::ElementsAre(logic1, logic2));
  // Identifiers are compared with regard to case, and a miss gives an empty list, not an error.
  EXPECT_TRUE(RunningApplication::withBundleIdentifier("com.apple.Logic10").empty());
  EXPECT_EQ(RunningApplication::withProcessIdentifier(30), agent);
  EXPECT_EQ(RunningApplication::withProcessIdentifier(31), nullptr);
  w.removeApplication(30);
  EXPECT_EQ(RunningApplication::withProcessIdentifier(30), nullptr);
}

TEST_F(AxWorkspace, OnlyLiveApplicationsThatMayBeActiveComeToTheFront) {
  auto finder = w.addRunningApplication(10, "com.apple.finder", "Finder");
  auto logic = w.addRunningApplication(20, "com.apple.logic10", "Logic Pro X");
  auto agent = w.addRunningApplication(30, std::nullopt, "agent", ActivationPolicy::prohibited);
  EXPECT_EQ(w.frontmostApplication(), nullptr);
  EXPECT_TRUE(logic->activate());
  EXPECT_TRUE(logic->isActive());
  EXPECT_FALSE(finder->isActive());
  // A refused activation must leave the earlier frontmost application in place, which the next
  // check confirms.
  EXPECT_FALSE(agent->activate());
  EXPECT_EQ(w.frontmostApplication(), logic);

  logic->markTerminated();
  EXPECT_TRUE(logic->isTerminated());
  EXPECT_EQ(w.frontmostApplication(), nullptr);
  EXPECT_FALSE(logic->activate());
  // Marking an application terminated takes it off the front but not off the list; only
  // removeApplication does that.
  EXPECT_EQ(w.runningApplications().size(), 3u) << "the list lags behind the end";
}

}  // namespace
