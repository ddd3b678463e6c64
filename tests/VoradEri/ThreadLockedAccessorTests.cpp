/*
 * Checks that a read/write lock keeps writers out while a reader is inside, and that an accessor
 * built for sharing a value between threads hands out whole values and loses no change. The lock
 * tests run one helper against a normal lock and against one whose initialisation was refused. The
 * accessor tests put threads in competition and then look at the final contents.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "VoradEri/Internals/Utilities/RWThreadLock.h"
#include "VoradEri/Internals/Utilities/ThreadLockedAccessor.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace std::chrono_literals;

namespace {

// Picks the base constructor that acts as if the platform had refused the lock, so the fallback
// can be tested.
struct RefusedLock : RWThreadLock {
  RefusedLock() : RWThreadLock(RefusedByPlatform{}) {}
};

// Checks the read/write contract of a lock: two readers at once, a writer
// only after both have left.
void expectReadersShareAndWritersWait(RWThreadLock& lock, bool readersShare) {
  lock.lockForReading();
  // The refused lock is tested for keeping writers out, not for letting two readers in, so its
  // caller passes false.
  if (readersShare) {
    auto secondReader = std::async(std::launch::async, [&] {
      lock.lockForReading();
      lock.unlockAfterReading();
    });
    ASSERT_EQ(secondReader.wait_for(10s), std::future_status::ready);
  }
  std::atomic<bool> written = false;
  std::thread writer([&] {
    lock.lockForWriting();
    written = true;
    lock.unlockAfterWriting();
  });
  // Gives the writer time to reach the lock while this thread still holds it for reading.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(written);
  lock.unlockAfterReading();
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace

TEST(RWThreadLock, ReadersShareAndAWriterWaitsForThem) {
  RWThreadLock lock;
  expectReadersShareAndWritersWait(lock, true);
}

TEST(RWThreadLock, ARefusedLockIsLoggedOnceAndStillExcludesWriters) {
  platform::log::LogCapture capture;
  RefusedLock lock;
  // The capture has to exist before the lock, because the entry is logged during construction.
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "general");
  EXPECT_EQ(entries[0].level, platform::log::Level::info);
  EXPECT_TRUE(entries[0].message.starts_with("RWThreadLock.cpp:init():"));
  EXPECT_TRUE(entries[0].message.find(":Unable to initialize the lock (") != std::string::npos);
  expectReadersShareAndWritersWait(lock, false);
}

TEST(ThreadLockedAccessor, ReadersSeeWholeValuesWhileTheyAreReplaced) {
  const std::vector<int> small(100, 1);
  const std::vector<int> large(3000, 2);
  ThreadLockedAccessor<std::vector<int>> accessor(small);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    // The last pass has i = 499, which is odd, so the accessor ends with small. The two values
    // differ in length and content, so a mixture equals neither.
    for (int i = 0; i < 500; ++i) accessor.setWrappedValue(i % 2 ? small : large);
    done = true;
  });
  int torn = 0;
  while (!done) {
    auto seen = accessor.wrappedValue();
    if (seen != small && seen != large) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(accessor.wrappedValue(), small);
}

TEST(ThreadLockedAccessor, NoAppendFromManyThreadsIsLost) {
  ThreadLockedAccessor<std::vector<int>> accessor({});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&accessor, t] {
      // The append runs inside modify, so reading and changing the list is one locked step: 8
      // threads * 250 appends = 2000.
      for (int i = 0; i < 250; ++i) accessor.modify([&](auto& list) { list.push_back(t); });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accessor.wrappedValue().size(), 2000u);
}

TEST(ThreadLockedAccessor, AChangeThatThrowsReleasesTheLock) {
  ThreadLockedAccessor<std::vector<int>> accessor({1});
  // The change is not rolled back: the 2 pushed before the throw stays in the list, which is why
  // the count below is 3.
  EXPECT_THROW(accessor.modify([](auto& list) {
    list.push_back(2);
    throw std::runtime_error("abandoned");
  }),
               std::runtime_error);
  // Runs on another thread so that the timed wait notices a lock that is still held.
  auto count = std::async(std::launch::async, [&] {
    return accessor.modify([](auto& list) {
      list.push_back(3);
      return list.size();
    });
  });
  ASSERT_EQ(count.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(count.get(), 3u);
  EXPECT_EQ(accessor.wrappedValue(), (std::vector<int>{1, 2, 3}));
}
