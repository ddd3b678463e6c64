/*
 * Checks how accessibility notifications travel from a simulated process to an observer. A test
 * creates an observer for pid 42, adds its source to a run loop, subscribes to elements and posts
 * notifications; callbacks run only when that loop turns, and most append to seen for comparison.
 * The main run loop outlives each test, so a source added to it is removed again at the end.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "tests/ax/AxTestSupport.h"

using namespace platform::ax;
using platform::dispatch::RunLoop;
using platform::dispatch::RunLoopMode;

namespace {

// One delivered callback, copied so that it can be checked after the loop has run. The info is
// empty both for observers made without the info callback and for notifications posted without
// any.
struct Seen {
  Element element;
  std::string name;
  std::optional<Dictionary> info;
  void* refcon;
};

class AxObserver : public axtest::AxFixture {
 protected:
  // One branch, application to window to text field, in the process that makeObserver() observes.
  void SetUp() override {
    AxFixture::SetUp();
    app = s.addProcess(42);
    window = s.createElement(app, "AXWindow");
    field = s.createElement(window, "AXTextField");
  }
  // Both kinds of callback write to the same list, so tests read results alike. They capture the
  // fixture, so the observer must not deliver after it is gone.
  ObserverRef makeObserver(bool withInfo = false) {
    ObserverRef observer;
    AXErrorCode code =
        withInfo
            ? observerCreateWithInfoCallback(
                  42,
                  [this](const ObserverRef&, const Element& e, const std::string& n,
                         const std::optional<Dictionary>& info, void* refcon) {
                    seen.push_back({e, n, info, refcon});
                  },
                  observer)
            : observerCreate(
                  42,
                  [this](const ObserverRef&, const Element& e, const std::string& n, void* refcon) {
                    seen.push_back({e, n, std::nullopt, refcon});
                  },
                  observer);
    // googletest's ASSERT macros need a function returning void, so the result is only expected
    // here and the observer is returned either way.
    EXPECT_EQ(code, kAXErrorSuccess);
    return observer;
  }
  Element app, window, field;
  std::vector<Seen> seen;
  // Only its address is used, to see that the pointer given at subscription comes back unchanged.
  int context = 0;
};

// Three notifications are posted and two arrive. The field's matches its own subscription and the
// new window's matches the one on the application, while the first window's value change matches
// neither, since a subscription on the field does not reach its parent.
TEST_F(AxObserver, DeliversOnTheRunLoopHoldingTheSourceWithElementNameInfoAndContext) {
  auto observer = makeObserver(true);
  RunLoop::main().add(observerGetRunLoopSource(observer), RunLoopMode::defaultMode);
  ASSERT_EQ(observerAddNotification(observer, field, "AXValueChanged", &context), kAXErrorSuccess);
  ASSERT_EQ(observerAddNotification(observer, app, "AXWindowCreated", nullptr), kAXErrorSuccess);

  s.postNotification(field, "AXValueChanged", Dictionary{{"k", Value::number(1)}});
  s.postNotification(window, "AXValueChanged");  // not subscribed on the window
  Element other = s.createElement(app, "AXWindow");
  s.postNotification(other, "AXWindowCreated");  // the application stands for all its elements
  EXPECT_TRUE(seen.empty()) << "nothing runs before the run loop turns";

  RunLoop::main().drain();
  ASSERT_EQ(seen.size(), 2u);
  // Delivery keeps the order of posting: the field first, then the new window.
  EXPECT_EQ(seen[0].element, field);
  EXPECT_EQ(seen[0].name, "AXValueChanged");
  EXPECT_EQ(seen[0].info, (Dictionary{{"k", Value::number(1)}}));
  EXPECT_EQ(seen[0].refcon, &context);
  EXPECT_EQ(seen[1].element, other);
  EXPECT_EQ(seen[1].info, std::nullopt);

  ASSERT_EQ(observerRemoveNotification(observer, field, "AXValueChanged"), kAXErrorSuccess);
  s.postNotification(field, "AXValueChanged");
  RunLoop::main().drain();
  EXPECT_EQ(seen.size(), 2u);
  RunLoop::main().remove(observerGetRunLoopSource(observer), RunLoopMode::defaultMode);
}

// Goes through the refusals one by one. A repeated subscription and the removal of one never made
// have codes of their own, so a caller can tell them from real failures.
TEST_F(AxObserver, SubscriptionCodes) {
  auto observer = makeObserver();
  EXPECT_EQ(observerAddNotification(observer, field, "AXMoved", nullptr), kAXErrorSuccess);
  EXPECT_EQ(observerAddNotification(observer, field, "AXMoved", nullptr),
            kAXErrorNotificationAlreadyRegistered);
  EXPECT_EQ(observerRemoveNotification(observer, field, "AXResized"),
            kAXErrorNotificationNotRegistered);
  // The element lives in process 9, while the observer was created for 42.
  Element foreign = s.createElement(s.addProcess(9), "AXWindow");
  EXPECT_EQ(observerAddNotification(observer, foreign, "AXMoved", nullptr),
            kAXErrorIllegalArgument);
  EXPECT_EQ(observerAddNotification(nullptr, field, "AXMoved", nullptr),
            kAXErrorInvalidUIElementObserver);
  ObserverRef none;
  // The callback takes anything because it never runs; pid 0 is refused before an observer exists.
  EXPECT_EQ(observerCreate(
                0, [](auto&&...) {}, none),
            kAXErrorIllegalArgument);
  // The arguments of the next call are good, so its code can only come from the injected failure.
  // Neither attempt may leave an observer in the output.
  s.injectFailure(Call::observerCreate, kAXErrorCannotComplete);
  EXPECT_EQ(observerCreate(
                42, [](auto&&...) {}, none),
            kAXErrorCannotComplete);
  EXPECT_EQ(none, nullptr);
}

TEST_F(AxObserver, ADestroyedObserverGetsNothingEvenWhatWasAlreadySignalled) {
  auto observer = makeObserver();
  // Held apart from the observer, because it is still needed for the removal after the observer
  // has been destroyed.
  auto source = observerGetRunLoopSource(observer);
  RunLoop::main().add(source, RunLoopMode::defaultMode);
  ASSERT_EQ(observerAddNotification(observer, field, "AXValueChanged", nullptr), kAXErrorSuccess);
  s.postNotification(field, "AXValueChanged");
  // Destroyed between the post and the turn of the loop, when delivery is already pending. The
  // signalled source stays on the loop and must find nobody to call.
  observer.reset();
  RunLoop::main().drain();
  EXPECT_TRUE(seen.empty());
  RunLoop::main().remove(source, RunLoopMode::defaultMode);
}

// The subscription on the application covers the whole tree below it. The parent is reported
// before its child, and the elements can still be compared although both are gone when the
// callbacks run.
TEST_F(AxObserver, DestroyingAnElementPostsDestroyedForItsSubtree) {
  auto observer = makeObserver();
  RunLoop::main().add(observerGetRunLoopSource(observer), RunLoopMode::defaultMode);
  ASSERT_EQ(observerAddNotification(observer, app, "AXUIElementDestroyed", nullptr),
            kAXErrorSuccess);
  s.destroyElement(window);
  RunLoop::main().drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].element, window);
  EXPECT_EQ(seen[1].element, field);
  RunLoop::main().remove(observerGetRunLoopSource(observer), RunLoopMode::defaultMode);
}

TEST_F(AxObserver, DeliveryRunsOnTheThreadWhoseRunLoopHasTheSource) {
  std::atomic<bool> ready{false}, delivered{false};
  // A plain variable is enough: the worker writes it, and the main thread reads it after the join.
  std::thread::id deliveredOn;
  ObserverRef observer;
  ASSERT_EQ(observerCreate(
                42,
                [&](const ObserverRef&, const Element&, const std::string&, void*) {
                  deliveredOn = std::this_thread::get_id();
                  delivered = true;
                },
                observer),
            kAXErrorSuccess);
  ASSERT_EQ(observerAddNotification(observer, field, "AXTitleChanged", nullptr), kAXErrorSuccess);
  std::thread::id workerId;
  // The source goes on the worker's own run loop, and ready is set after that so the post cannot
  // come too early. The five second limit lets the test fail instead of hanging if nothing is
  // delivered.
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    RunLoop::current().add(observer->runLoopSource(), RunLoopMode::defaultMode);
    ready = true;
    RunLoop::current().runUntil([&] { return delivered.load(); }, 5.0);
    RunLoop::current().remove(observer->runLoopSource(), RunLoopMode::defaultMode);
  });
  while (!ready) std::this_thread::yield();
  // Posted from the main thread, so a delivery made directly by the poster would show the wrong
  // thread id.
  s.postNotification(field, "AXTitleChanged");
  worker.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(deliveredOn, workerId);
}

}  // namespace
