#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VoradEri/MIDI/MIDITimeout.h"
#include "platform/dispatch/Dispatch.h"

using namespace VoradEri;
using platform::dispatch::drainMainQueue;
using platform::dispatch::ScopedVirtualClock;

namespace {

// A virtual clock and a timeout of 1.6 s that counts its handler calls.
class MIDITimeoutTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    drainMainQueue();
    timeout = MIDITimeout::create(
        1.6, GetParam(), [this] { ++successes; }, [this] { ++timeouts; });
  }
  void TearDown() override {
    timeout.reset();
    drainMainQueue();
  }
  // Lets the main thread run what is queued, moves the clock on and lets it
  // run what became due.
  void pass(double seconds) {
    drainMainQueue();
    clock->advance(seconds);
    drainMainQueue();
  }

  ScopedVirtualClock clock;
  std::shared_ptr<MIDITimeout> timeout;
  int successes = 0;
  int timeouts = 0;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothThreads, MIDITimeoutTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "OnMainThread" : "OnCallingThread";
                         });

TEST_P(MIDITimeoutTest, ASteadyStreamNeverTimesOutAndSilenceTimesOutOnce) {
  EXPECT_EQ(timeout->timeoutInterval(), 1.6);
  EXPECT_EQ(timeout->mainThread(), GetParam());
  for (int i = 0; i < 10; ++i) {
    timeout->succeed();
    EXPECT_EQ(timeout->perform([] { return 7; }), 7);
    pass(0.5);
  }
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(successes, 10);
  EXPECT_EQ(timeout->armedCount(), 1u);
  pass(1.0);  // 1.5 s after the last arming
  EXPECT_EQ(timeouts, 0);
  pass(0.1);
  EXPECT_EQ(timeouts, 1);
  pass(10);
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(timeout->armedCount(), 0u);
}

TEST_P(MIDITimeoutTest, TheSwitchesSilenceTheirHandlerOnly) {
  timeout->setDisableSuccess(true);
  timeout->perform([] {});
  drainMainQueue();
  timeout->succeed();
  pass(2);
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(timeouts, 0);  // cancelled all the same

  timeout->setDisableFailure(true);
  timeout->perform([] {});
  pass(2);
  EXPECT_EQ(timeouts, 0);
  timeout->setDisableFailure(false);
  timeout->setOnTimeout(nullptr);
  timeout->perform([] {});
  pass(2);
  EXPECT_EQ(timeouts, 0);
}

TEST_P(MIDITimeoutTest, EachArmingFiresOnItsOwn) {
  timeout->perform([] {});
  timeout->perform([] {});
  pass(2);
  EXPECT_EQ(timeouts, 2);
}

TEST_P(MIDITimeoutTest, WorkRunsAtOnceOnTheCallersThreadWhileArmingWaitsForTheMainThread) {
  std::thread::id ranOn;
  std::thread worker([&] { timeout->perform([&] { ranOn = std::this_thread::get_id(); }); });
  const auto workerID = worker.get_id();
  worker.join();
  EXPECT_EQ(ranOn, workerID);
  EXPECT_EQ(timeout->armedCount(), 0u);
  drainMainQueue();
  EXPECT_EQ(timeout->armedCount(), 1u);
}

TEST_P(MIDITimeoutTest, ASuccessReportedFromAnotherThreadCancelsEveryEarlierArming) {
  timeout->perform([] {});
  drainMainQueue();  // one armed on the run loop
  std::thread([&] {
    timeout->perform([] {});  // one still queued
    timeout->succeed();
    timeout->perform([] {});  // one after the report: stays
  }).join();
  pass(2);
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(successes, 1);
}

TEST_P(MIDITimeoutTest, ADestroyedTimeoutNeverFiresNorRunsWhatItQueued) {
  timeout->perform([] {});
  drainMainQueue();
  timeout->perform([] {});  // arming still queued
  timeout->succeed();       // with the main thread: still queued
  timeout->perform([] {});
  timeout.reset();
  pass(5);
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(successes, GetParam() ? 0 : 1);

  // A timeout handler queued by a firing (main-thread case) is dropped too.
  timeout = MIDITimeout::create(1.6, GetParam(), nullptr, [this] { ++timeouts; });
  timeout->perform([] {});
  drainMainQueue();
  clock->advance(2);
  platform::dispatch::RunLoop::main().runOnce();  // fires; the handler waits a turn when queued
  const int fired = timeouts;
  timeout.reset();
  drainMainQueue();
  EXPECT_EQ(timeouts, fired);
  EXPECT_EQ(fired, GetParam() ? 0 : 1);
}
