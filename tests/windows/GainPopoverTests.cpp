// The gain popover as it appears at the pointer: its anchor, its dark
// background, the keys typed into it, and what closing it brings forward.
#include <thread>

#include "application/Action.h"
#include "application/ColoredView.h"
#include "application/PopoverBackgroundView.h"
#include "application/PopoverContentViewController.h"
#include "application/PopoverController.h"
#include "application/System.h"
#include "platform/appkit/InterfaceResources.h"
#include "platform/appkit/Mouse.h"
#include "platform/carbon/Modifiers.h"
#include "platform/log/Fatal.h"
#include "tests/windows/RunningApplicationFixture.h"

namespace Brindlemoor::testing {
namespace {

namespace appkit = platform::appkit;

// Most tests here drive a PopoverController directly with the fixture's own System and never
// launch the application. The slider test is the exception: it calls launch() and uses the
// delegate's System.
class GainPopoverTest : public RunningApplicationFixture {
 protected:
  // The controller is local and gone when this returns, so a popover that is still shown
  // afterwards is kept alive by something else. Called on the main thread, the request is carried
  // out at once; from a worker it would wait for the main queue.
  std::shared_ptr<appkit::Popover> showAt(appkit::Point point) {
    auto controller = std::make_shared<PopoverController>();
    controller->showPopover(system, point);
    return controller->popoverView();
  }
  // The visible borderless windows other than popovers' own.
  static std::vector<std::shared_ptr<appkit::Window>> anchorWindows() {
    std::vector<std::shared_ptr<appkit::Window>> anchors;
    for (const auto& window : appkit::Window::visibleWindows()) {
      // Anchors are told apart by their size alone, 3 wide and 30 high. If the anchor's size
      // changes, this helper finds none and the tests for a closed anchor would pass without
      // proving anything.
      if (window->frame().size == appkit::Size{3, 30}) anchors.push_back(window);
    }
    return anchors;
  }
  // The content controller refers to this only weakly, so the fixture has to own it for as long as
  // a popover is open.
  std::shared_ptr<System> system = System::create();
};

TEST_F(GainPopoverTest, OpensRightOfATransparentAnchorAtThePointer) {
  auto popover = showAt({500, 300});
  ASSERT_TRUE(popover->isShown());
  auto anchors = anchorWindows();
  // Fatal, because the lines below index the first anchor.
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors[0]->frame(), (appkit::Rect{{500, 300}, {3, 30}}));
  EXPECT_EQ(anchors[0]->styleMask(), appkit::windowStyle::borderless);
  EXPECT_EQ(anchors[0]->backgroundColor(), appkit::Color::clearColor());

  EXPECT_FALSE(popover->animates());
  EXPECT_EQ(popover->behavior(), appkit::PopoverBehavior::transient);
  EXPECT_EQ(popover->preferredEdge(), appkit::RectEdge::maxX);
  EXPECT_EQ(popover->positioningRectInScreen(), (appkit::Rect{{500, 300}, {3, 30}}));
  // The anchor spans x from 500 to 500 + 3 = 503, so a popover on its right edge starts at 503 or
  // beyond.
  EXPECT_GE(popover->popoverWindow()->frame().minX(), 503);

  auto content =
      std::dynamic_pointer_cast<PopoverContentViewController>(popover->contentViewController());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->system.lock(), system);
  // Both references are read through lock(): the content owns neither the system nor the popover,
  // which lets a closed popover be freed.
  EXPECT_EQ(content->popoverView.lock(), popover);
  EXPECT_TRUE(content->keyDownMonitor().has_value());
}

TEST_F(GainPopoverTest, ADarkBackgroundLiesBehindTheWholePopoverOnce) {
  auto popover = showAt({10, 10});
  auto window = popover->popoverWindow();
  auto colored = std::dynamic_pointer_cast<ColoredView>(window->contentView());
  ASSERT_NE(colored, nullptr);
  auto background = colored->backgroundView();
  ASSERT_NE(background, nullptr);
  // Subviews are ordered from back to front, so the first one lies beneath all others.
  EXPECT_EQ(window->frameView()->subviews().front(), background) << "below everything";
  EXPECT_EQ(background->frame(), window->frameView()->bounds());

  // The fills are listed in drawing order. The dark one has to come first and cover the whole
  // frame view, or it would paint over the content or leave a strip uncovered.
  const auto drawn = window->display();
  ASSERT_FALSE(drawn.fills.empty());
  EXPECT_EQ(drawn.fills.front(),
            (appkit::Fill{appkit::Color::controlDarkShadowColor(), window->frameView()->bounds(),
                          appkit::CompositingOperation::sourceOver}));

  // Moved into another window, the view adds no second background.
  auto other = appkit::Window::make({{0, 0}, {100, 100}});
  other->setContentView(colored);
  EXPECT_EQ(colored->backgroundView(), background);
  // The single subview leaves no room for a background beside the content, and the line above
  // shows that the view still refers to the one it made first.
  EXPECT_EQ(other->frameView()->subviews().size(), 1u);
}

TEST_F(GainPopoverTest, KeyEquivalentsAreSwallowedAndTypedKeysPassOnUnchanged) {
  auto popover = showAt({10, 10});
  const auto commandG = appkit::eventForKey(5, platform::carbon::eventFlag::command, true, false);
  // True means the window has handled the combination, so it goes no further as a shortcut.
  EXPECT_TRUE(popover->popoverWindow()->performKeyEquivalent(commandG));

  platform::carbon::Keyboard::type(5);
  // Typed events wait on the main queue, and none is delivered before it is drained.
  platform::dispatch::drainMainQueue();
  const auto delivered = appkit::deliveredEvents();
  ASSERT_FALSE(delivered.empty());
  // The whole event is compared, so a key-down monitor that altered the key or its flags would
  // fail here.
  EXPECT_EQ(delivered.front().event, appkit::eventForKey(5, 0, true, false));
  EXPECT_TRUE(delivered.front().toThisApplication);
}

TEST_F(GainPopoverTest, ClosingBringsLogicProForwardHidingTheOthersAndClosesTheAnchor) {
  // Held weakly, since a strong reference in the test would itself keep the popover alive and
  // spoil the check for expiry.
  std::weak_ptr<appkit::Popover> popover = showAt({500, 300});
  auto content = std::dynamic_pointer_cast<PopoverContentViewController>(
      popover.lock()->contentViewController());
  content.reset();

  appkit::Popover::clickOutside();
  EXPECT_TRUE(popover.expired()) << "nothing keeps a closed popover";
  EXPECT_TRUE(anchorWindows().empty());
  auto launches = appkit::Workspace::shared().launchRequests();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].bundleIdentifier, "com.apple.logic10");
  EXPECT_EQ(launches[0].options, appkit::launchAndHideOthers);
}

TEST_F(GainPopoverTest, TheGainSliderActionOpensThePopoverAtThePointer) {
  launch();
  // Logic Pro 10.7.4 in front, so the action's worker knows its version.
  const std::string logicPath = "/Applications/Logic Pro X.app";
  // The bundle has to be installed before detectLogicVersion() runs, because the version is read
  // from it through the running application's bundle URL.
  platform::foundation::Bundle::install(
      logicPath, platform::foundation::InfoDictionary{{"CFBundleShortVersionString", "10.7.4"}});
  auto& workspace = appkit::Workspace::shared();
  workspace.addRunningApplication(4242, "com.apple.logic10", "Logic Pro X")
      ->setBundleURL(logicPath);
  ASSERT_TRUE(workspace.setFrontmostApplication(4242));
  ASSERT_TRUE(delegate->system()->detectLogicVersion());
  appkit::setMouseLocation({640, 400});

  auto action = std::make_shared<Action>(ActionTarget::gainSlider, nullptr, "", "", 0, 0);
  // Joining makes sure the worker has queued its request before the main queue is drained; the
  // popover itself is only built by the drain.
  std::thread([&] { delegate->performAction(action); }).join();
  platform::dispatch::drainMainQueue();
  ASSERT_EQ(appkit::Popover::shownPopovers().size(), 1u);
  auto popover = appkit::Popover::shownPopovers()[0];
  EXPECT_EQ(popover->positioningRectInScreen(), (appkit::Rect{{640, 400}, {3, 30}}));
  EXPECT_TRUE(appkit::RunningApplication::currentApplication()->isActive());

  appkit::Popover::clickOutside();
  EXPECT_EQ(workspace.frontmostApplication()->processIdentifier(), 4242)
      << "Logic Pro is in front again";
  // TearDown resets the workspace but leaves installed bundles alone, so the test removes its own.
  platform::foundation::Bundle::uninstall(logicPath);
}

TEST_F(GainPopoverTest, ARequestFromAWorkerIsBuiltOnTheMainQueue) {
  auto controller = std::make_shared<PopoverController>();
  std::thread([&] { controller->showPopover(system, {200, 100}); }).join();
  // The worker has finished, yet nothing is shown: it only left a request behind for the main
  // queue.
  EXPECT_TRUE(appkit::Popover::shownPopovers().empty());
  platform::dispatch::drainMainQueue();
  ASSERT_EQ(appkit::Popover::shownPopovers().size(), 1u);
  EXPECT_EQ(appkit::Popover::shownPopovers()[0], controller->popoverView());
}

TEST_F(GainPopoverTest, AnAnchorResourceWithoutAWindowStopsTheProgramNamingIt) {
  // Registered after SetUp has registered the real resources, so this factory, which yields no
  // window, is the one in force.
  appkit::registerWindowResource(
      "InvisibleWindowController",
      [](const auto&) -> std::shared_ptr<appkit::Window> { return nullptr; });
  // While this object lives, a fatal error is thrown as an exception instead of ending the test
  // program.
  platform::ThrowingFatalErrors fatal;
  try {
    showAt({0, 0});
    ADD_FAILURE() << "shown without an anchor";
  } catch (const platform::FatalErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("InvisibleWindowController"), std::string::npos);
  }
}

}  // namespace
}  // namespace Brindlemoor::testing
