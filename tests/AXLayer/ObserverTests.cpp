/*
 * Runs observers end to end: a notification is posted on an element, waits on the run loop, and
 * reaches a callback only once the loop is drained. The fixture's two callback forms append what
 * they receive to one shared vector, so a test typically subscribes, posts, drains and then checks
 * that vector. Other tests inject platform failures, register a name outside the enum, and destroy
 * observers that were also attached to another thread's run loop.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "AXLayer/Observer.h"
#include "platform/ax/Accessibility.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"
#include "tests/AXLayer/AXLayerFixture.h"

using namespace AXLayer;
using platform::ax::Call;
using platform::dispatch::RunLoop;
using ::testing::ElementsAre;

namespace {

// One delivery as a callback saw it. withInfo tells which callback form ran, because an info of
// nullopt could come from either.
struct Seen {
  UIElementRef element;
  AXNotification notification;
  Observer::Info info;
  bool withInfo;
};

class ObserverTest : public axlayertest::AXLayerFixture {
 protected:
  // Drains before the base class tears down, because queued deliveries would call lambdas that
  // hold this fixture's pointer.
  void TearDown() override {
    RunLoop::main().drain();
    AXLayerFixture::TearDown();
  }
  Observer::Callback plain() {
    return [this](const std::shared_ptr<Observer>& observer, const UIElementRef& element,
                  AXNotification notification) {
      EXPECT_TRUE(observer);
      seen.push_back({element, notification, std::nullopt, false});
    };
  }
  Observer::CallbackWithInfo withInfo() {
    return [this](const std::shared_ptr<Observer>&, const UIElementRef& element,
                  AXNotification notification, const Observer::Info& info) {
      seen.push_back({element, notification, info, true});
    };
  }
  std::vector<Seen> seen;
};

TEST_F(ObserverTest, DeliversSubscribedNotificationsTypedOnTheCreatingThreadsRunLoop) {
  auto observer = Application::withKnownPid(42)->makeObserver(plain());
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->pid(), 42);
  observer->subscribe(AXNotification::valueChanged, *wrap(gain));
  observer->subscribe(AXNotification::valueChanged, *wrap(gain));  // twice is fine
  observer->unsubscribe(AXNotification::moved, *wrap(gain));       // never subscribed: fine

  // The single record expected below settles three things: subscribing twice must not deliver
  // twice, label was never subscribed, and the dictionary must not reach the plain callback.
  s.postNotification(gain, "AXValueChanged", platform::ax::Dictionary{{"k", Value::number(1)}});
  s.postNotification(label, "AXValueChanged");
  EXPECT_TRUE(seen.empty()) << "nothing arrives before the run loop turns";
  RunLoop::main().drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen[0].element, *wrap(gain));
  EXPECT_EQ(seen[0].notification, AXNotification::valueChanged);
  EXPECT_FALSE(seen[0].withInfo) << "the plain form never gets the info";

  observer->unsubscribe(AXNotification::valueChanged, *wrap(gain));
  s.postNotification(gain, "AXValueChanged");
  RunLoop::main().drain();
  EXPECT_EQ(seen.size(), 1u);

  EXPECT_EQ(*observer->application(), *Application::withKnownPid(42));
  // Compares the references themselves, not the applications behind them as the line above does,
  // so it holds only if both calls return the same object.
  EXPECT_EQ(observer->application(), observer->application()) << "made once and kept";
}

TEST_F(ObserverTest, TheInfoFormPassesTheInfoOrNoneWhenThereIsNone) {
  auto observer = Observer::make(42, withInfo());
  observer->subscribe(AXNotification::titleChanged, *wrap(window));
  s.postNotification(window, "AXTitleChanged", platform::ax::Dictionary{{"k", Value::text("v")}});
  s.postNotification(window, "AXTitleChanged");
  RunLoop::main().drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].withInfo);
  // Deliveries keep the posting order, so index 0 is the post with a dictionary. The post without
  // one must arrive as nullopt, not as an empty dictionary.
  EXPECT_EQ(seen[0].info, (platform::ax::Dictionary{{"k", Value::text("v")}}));
  EXPECT_EQ(seen[1].info, std::nullopt);
}

TEST_F(ObserverTest, AnUnknownNotificationIsLoggedAndDropped) {
  auto observer = Observer::make(42, plain());
  // Only the platform can be subscribed to a name outside the vocabulary.
  ASSERT_EQ(platform::ax::observerAddNotification(observer->axObserver(), gain, "AXSomethingNew",
                                                  observer.get()),
            kAXErrorSuccess);
  // The capture has to exist before both the post and the drain, so the message is caught
  // whichever of them leads to it.
  platform::log::LogCapture log;
  s.postNotification(gain, "AXSomethingNew");
  RunLoop::main().drain();
  EXPECT_TRUE(seen.empty());
  EXPECT_THAT(log.messages(platform::log::Channel::nslog),
              ElementsAre("Unknown AX notification AXSomethingNew received"));
}

TEST_F(ObserverTest, FailuresThrowTheirCodeAndLeaveTheObserverUsable) {
  // The trailing 1 limits the failure to one call; the make() after the catch relies on the next
  // creation succeeding.
  s.injectFailure(Call::observerCreate, kAXErrorCannotComplete, {}, {}, 1);
  try {
    Observer::make(42, plain());
    ADD_FAILURE() << "not thrown";
  } catch (const AXError& e) {
    EXPECT_EQ(e, kAXErrorCannotComplete);
  }

  auto observer = Observer::make(42, plain());
  s.injectFailure(Call::observerAddNotification, kAXErrorNotificationUnsupported, gain, {}, 1);
  EXPECT_THROW(observer->subscribe(AXNotification::moved, *wrap(gain)), AXError);
  // The subscribe above failed, so nothing is registered. Removing an absent subscription is
  // normally quiet, yet an injected code must still come through.
  s.injectFailure(Call::observerRemoveNotification, kAXErrorFailure, gain, {}, 1);
  EXPECT_THROW(observer->unsubscribe(AXNotification::moved, *wrap(gain)), AXError);
  observer->subscribe(AXNotification::moved, *wrap(gain));  // still usable
  s.postNotification(gain, "AXMoved");
  RunLoop::main().drain();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(ObserverTest, MakingOneForAGoneApplicationGivesNoneAndAnyOtherFailureStops) {
  auto app = Application::withKnownPid(42);
  // The application object is made first, so it is makeObserver() that meets the missing process.
  s.removeProcess(42);
  EXPECT_EQ(app->makeObserver(plain()), nullptr);

  s.addProcess(42);
  // Turns the fatal stop into an exception, so the test survives it and can compare the message.
  platform::ThrowingFatalErrors fatal;
  s.injectFailure(Call::observerCreate, kAXErrorFailure);
  try {
    app->makeObserver(withInfo());
    ADD_FAILURE() << "no fatal stop";
  } catch (const platform::FatalErrorException& e) {
    EXPECT_STREQ(e.what(), "Caught unexpected error creating observer: AXError.Failure");
  }
}

TEST_F(ObserverTest, ADestroyedObserverLeavesEveryRunLoopAndGetsNothingAlreadyOnItsWay) {
  auto observer = Observer::make(42, plain());
  observer->subscribe(AXNotification::valueChanged, *wrap(gain));
  // Fetched while the observer exists and kept in a local, so the run loops can still be asked
  // about it after the reset.
  auto source = platform::ax::observerGetRunLoopSource(observer->axObserver());
  ASSERT_TRUE(RunLoop::main().contains(source));

  // Also attached on a worker's run loop, which waits for the observer to go.
  std::atomic<bool> attached{false}, gone{false}, stillThere{true};
  // The two flags fix the order: the main thread resets the observer only after the worker has
  // attached it, and the worker looks at its loop only after the reset.
  std::thread worker([&] {
    observer->attachToRunLoop();
    attached = true;
    while (!gone) std::this_thread::yield();
    // RunLoop::current() is the worker's own loop here, so the question must be asked before the
    // thread ends. stillThere starts as true, so the final check passes only if the worker really
    // found the source gone.
    stillThere = RunLoop::current().contains(source);
  });
  while (!attached) std::this_thread::yield();

  s.postNotification(gain, "AXValueChanged");  // signalled, not yet delivered
  observer.reset();
  gone = true;
  worker.join();
  RunLoop::main().drain();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(RunLoop::main().contains(source));
  EXPECT_FALSE(stillThere) << "the worker's run loop was left too";
}

TEST_F(ObserverTest, AnObserverOutlivingTheThreadItWasAttachedOnIsDestroyedSafely) {
  auto observer = Observer::make(42, plain());
  std::thread([&] { observer->attachToRunLoop(); }).join();  // that run loop ends with it
  // make() attached the observer to this thread's loop, and this call takes it off again. The
  // worker's loop ended at join(), so the reset below runs with a loop that no longer exists.
  observer->detachFromRunLoop();
  auto source = platform::ax::observerGetRunLoopSource(observer->axObserver());
  EXPECT_FALSE(RunLoop::main().contains(source));
  observer.reset();
}

}  // namespace
