/*
 * Exercises the main, global, serial and concurrent queues, timers, run-loop sources and the
 * clock. Main-queue work runs when the test turns the main run loop itself, so the test body
 * decides the moment. Worker tasks run on other threads and are steered by atomics and promises
 * that the body waits on. Timing tests install a scoped virtual clock, so delays pass through
 * advance and not through real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Fatal.h"

using namespace platform::dispatch;

TEST(MainQueue, RunsInOrderAndDefersWorkPostedWhileDraining) {
  std::vector<int> order;
  mainQueue()->async([&] {
    order.push_back(1);
    mainQueue()->async([&] { order.push_back(3); });
  });
  mainQueue()->async([&] { order.push_back(2); });
  // One pass takes the two blocks already queued. The block that the first one posts while running
  // is left for the drain below, which is why 3 comes last.
  EXPECT_EQ(RunLoop::main().runOnce(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  drainMainQueue();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, SyncFromMainThreadIsFatal) {
  // While this object lives a fatal error is thrown as an exception, so the test can observe it.
  // The main thread would otherwise wait for a block that only it can run.
  platform::ThrowingFatalErrors fatal;
  EXPECT_THROW(mainQueue()->sync([] {}), platform::FatalErrorException);
}

TEST(MainQueue, SyncFromWorkerWaitsForTheMainThread) {
  std::atomic<bool> ran{false}, returned{false};
  globalQueue(QoS::background)->async([&] {
    // The worker blocks here until the main thread, turning its loop in runMainUntil, has run the
    // block. Since returned is set after that, ran already holds its answer when the wait ends.
    mainQueue()->sync([&] { ran = isMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(runMainUntil([&] { return returned.load(); }, 60));
  EXPECT_TRUE(ran);
}

TEST(GlobalQueue, NeverRunsInlineAndRunsBlockingTasksSideBySide) {
  auto q = globalQueue(QoS::background);
  std::atomic<int> started{0}, finished{0};
  std::atomic<bool> release{false};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> inline_{false};
  for (int i = 0; i < 4; ++i) {
    q->async([&] {
      if (std::this_thread::get_id() == caller) inline_ = true;
      ++started;
      while (!release) std::this_thread::yield();
      ++finished;
    });
  }
  // All four must be running at once even though each blocks.
  while (started < 4) std::this_thread::yield();
  release = true;
  // The tasks read this test's locals until they end.
  while (finished < 4) std::this_thread::yield();
  EXPECT_FALSE(inline_);
  EXPECT_EQ(q->label(), "com.apple.root.background-qos");
}

TEST(GlobalQueue, ABurstOfBlockingWorkWaitsForTheCappedWorkers) {
  auto q = globalQueue(QoS::utility);
  const size_t total = 2 * maxWorkerThreads;
  std::promise<void> release;
  // A shared future can be copied into every task, so a single set_value releases them all.
  std::shared_future<void> go = release.get_future().share();
  std::atomic<size_t> finished{0};
  for (size_t i = 0; i < total; ++i) {
    q->async([&finished, go] {
      go.wait();
      ++finished;
    });
  }
  // No task can finish before the release, so demand for workers is at its highest here: at least
  // half of the tasks must still be queued.
  EXPECT_LE(workerThreadCount(), maxWorkerThreads);
  release.set_value();
  while (finished < total) std::this_thread::yield();
}

TEST(SerialQueue, RunsOneAtATimeInOrderWithItsLabel) {
  auto q = makeSerialQueue("com.test.serial");
  std::vector<int> order;
  std::atomic<int> concurrent{0}, maxConcurrent{0};
  std::string label;
  for (int i = 0; i < 100; ++i) {
    q->async([&, i] {
      int now = ++concurrent;
      // If two tasks overlapped, the second increment would give 2 and the maximum would no longer
      // be 1. The plain vector below also relies on tasks not overlapping.
      maxConcurrent = std::max(maxConcurrent.load(), now);
      order.push_back(i);
      if (i == 0) label = currentQueueLabel();
      --concurrent;
    });
  }
  // This empty block queues behind the 100 tasks, so once it returns they have all ended and their
  // results can be read without a lock.
  q->sync([] {});
  EXPECT_EQ(maxConcurrent, 1);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(label, "com.test.serial");
}

// Two tasks before a barrier run side by side; the barrier waits for both and
// runs alone; the task after it waits for the barrier.
TEST(ConcurrentQueue, ABarrierRunsAloneBetweenWhatCameBeforeAndAfter) {
  auto q = makeConcurrentQueue("com.test.concurrent");
  std::mutex mutex;
  std::vector<std::string> events;
  auto note = [&](const std::string& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  };
  std::promise<void> bothStarted;
  std::atomic<int> started{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (const char* name : {"a", "b"}) {
    q->async([&, name, released] {
      note(std::string(name) + " start");
      // A promise may be fulfilled only once, so just the task that brings the count to 2 does it.
      if (++started == 2) bothStarted.set_value();
      released.wait();
      note(std::string(name) + " end");
    });
  }
  std::promise<void> done;
  q->asyncBarrier([&] { note("barrier"); });
  q->async([&] {
    note("after");
    done.set_value();
  });
  // Both earlier tasks ran at once: neither waited for the other to end.
  bothStarted.get_future().wait();
  {
    std::lock_guard lock(mutex);
    // Both tasks are held by the release, so only their start notes exist; the barrier and the
    // task after it have not run.
    EXPECT_EQ(events.size(), 2u);
  }
  release.set_value();
  done.get_future().wait();
  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 6u);
  // The first four events are the starts and ends of a and b, whose order between the two is not
  // fixed, so only the last two places are checked.
  EXPECT_EQ(events[4], "barrier");
  EXPECT_EQ(events[5], "after");
}

TEST(VirtualTime, AsyncAfterAndTimersFollowTheVirtualClock) {
  ScopedVirtualClock clock;
  std::vector<std::string> events;
  mainQueue()->asyncAfter(1.0, [&] { events.push_back("after"); });
  auto timer = Timer::make(0.5, true, [&](Timer&) { events.push_back("tick"); });
  RunLoop::main().add(timer, RunLoopMode::common);

  drainMainQueue();
  EXPECT_TRUE(events.empty());
  clock->advance(0.5);
  drainMainQueue();
  EXPECT_EQ(events, (std::vector<std::string>{"tick"}));
  clock->advance(0.5);
  drainMainQueue();
  // At 1.0 both the delayed block and the timer's second fire are due, and the delayed block goes
  // first within the drain.
  EXPECT_EQ(events, (std::vector<std::string>{"tick", "after", "tick"}));
  // A long jump fires a repeating timer once and skips the missed fires.
  clock->advance(10);
  drainMainQueue();
  EXPECT_EQ(events.size(), 4u);
  timer->invalidate();
  clock->advance(10);
  drainMainQueue();
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(RunLoop::main().timerCount(), 0u);
}

TEST(VirtualTime, TimerModesDecideWhereATimerFires) {
  ScopedVirtualClock clock;
  int defaultFires = 0, commonFires = 0;
  auto d = Timer::make(1, false, [&](Timer&) { ++defaultFires; });
  auto c = Timer::make(1, false, [&](Timer&) { ++commonFires; });
  RunLoop::main().add(d, RunLoopMode::defaultMode);
  RunLoop::main().add(c, RunLoopMode::common);
  clock->advance(1);
  // Both timers are due, but this mode serves only the common one. The other stays due and fires
  // in the default-mode pass without a further advance.
  RunLoop::main().runOnce(RunLoopMode::eventTracking);
  EXPECT_EQ(defaultFires, 0);
  EXPECT_EQ(commonFires, 1);
  RunLoop::main().runOnce(RunLoopMode::defaultMode);
  EXPECT_EQ(defaultFires, 1);
  EXPECT_FALSE(d->isValid());  // one-shot timers end after firing
}

TEST(VirtualTime, SleepersWaitForTheTestToAdvance) {
  ScopedVirtualClock clock(1000.0);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    sleep(0.25);
    woke = true;
  });
  while (clock->sleepers() == 0) std::this_thread::yield();
  // The sleeper must be registered before time moves, or its 0.25 would count from a later start
  // and the join would never return. 0.2 falls short; the next 0.05 reaches it.
  clock->advance(0.2);
  EXPECT_FALSE(woke);
  clock->advance(0.05);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(nowMilliseconds(), 1'000'250);
}

TEST(VirtualTime, GlobalQueueDelayedWorkRunsAfterAdvance) {
  ScopedVirtualClock clock;
  std::atomic<bool> ran{false};
  globalQueue()->asyncAfter(2, [&] { ran = true; });
  clock->advance(1.9);
  EXPECT_EQ(pendingDelayedTasks(), 1u);
  clock->advance(0.1);
  // Leaving the pending count only means the task was handed over; it runs on a worker, hence the
  // wait for ran.
  EXPECT_EQ(pendingDelayedTasks(), 0u);
  while (!ran) std::this_thread::yield();
}

TEST(RunLoopSource, DeliversUntilRemovedAndDropsPendingWork) {
  auto source = std::make_shared<RunLoopSource>();
  RunLoop::main().add(source, RunLoopMode::defaultMode);
  int delivered = 0;
  source->signal([&] { ++delivered; });
  drainMainQueue();
  EXPECT_EQ(delivered, 1);
  source->signal([&] { ++delivered; });
  // Removal discards the block signalled just before, so delivered stays at 1.
  RunLoop::main().remove(source, RunLoopMode::defaultMode);
  drainMainQueue();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(source->pending(), 0u);
}

// A thread's run loop dies with its thread; a source signalled from elsewhere
// at that moment must not wake the dead loop (ThreadSanitizer sees it).
TEST(RunLoopSource, SignallingWhileTheRunningThreadEndsIsSafe) {
  auto source = std::make_shared<RunLoopSource>();
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> started{false};
    std::thread worker([&] {
      RunLoop::current().add(source, RunLoopMode::defaultMode);
      // Set after the source joins the loop, so the signals below race with the pass and the
      // thread's exit, not with the add.
      started = true;
      RunLoop::current().runOnce();
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) source->signal([] {});
    worker.join();
  }
}

TEST(Clock, SystemClockAdvancesMonotonically) {
  auto a = monotonicNanos();
  sleep(0.001);
  EXPECT_GT(monotonicNanos(), a);
  // No virtual clock is installed here, so this reads real time, in seconds since the Unix epoch.
  EXPECT_GT(now(), 1.6e9);
}
