#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

using namespace platform::log;

TEST(Log, CaptureRecordsEachChannelWithItsFields) {
  LogCapture capture;
  Logger("com.test", "midi").error("port failed");
  Logger("com.test", "general").info("hello");
  NSLog("Unable to change gain");
  print("diagnostic");
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (Entry{Channel::unified, Level::error, "com.test", "midi", "port failed"}));
  EXPECT_EQ(entries[1].level, Level::info);
  EXPECT_EQ(capture.messages(Channel::nslog), std::vector<std::string>{"Unable to change gain"});
  EXPECT_EQ(capture.messages(Channel::standardOutput), std::vector<std::string>{"diagnostic"});
  EXPECT_TRUE(capture.contains("change gain"));
}

TEST(Log, CapturesNestAndRestore) {
  LogCapture outer;
  {
    LogCapture inner;
    print("inner");
    EXPECT_EQ(inner.entries().size(), 1u);
  }
  print("outer");
  EXPECT_EQ(outer.messages(Channel::standardOutput), std::vector<std::string>{"outer"});
}

TEST(Log, CapturesEndingOutOfOrderLeaveTheNewestLiveOneReceiving) {
  LogCapture outer;
  auto first = std::make_unique<LogCapture>();
  auto second = std::make_unique<LogCapture>();
  first.reset();  // ends before the newer capture
  print("to second");
  second.reset();
  print("to outer");  // must not reach the destroyed first capture
  EXPECT_EQ(outer.messages(Channel::standardOutput), std::vector<std::string>{"to outer"});
}

TEST(Log, CapturesMadeAndEndedOnSeveralThreadsKeepTheSinkSound) {
  LogCapture outer;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        LogCapture capture;
        NSLog("x");
      }
    });
  }
  for (auto& t : threads) t.join();
  outer.clear();
  NSLog("after");
  EXPECT_EQ(outer.messages(Channel::nslog), std::vector<std::string>{"after"});
}

TEST(Log, WritesFromManyThreadsAreAllKept) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) NSLog("x");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(capture.entries().size(), 800u);
}

TEST(Fatal, HandlerCanBeReplacedAndRestored) {
  {
    platform::ThrowingFatalErrors fatal;
    try {
      platform::fatalError("couldn't activate Brindlemoor");
      FAIL();
    } catch (const platform::FatalErrorException& e) {
      EXPECT_STREQ(e.what(), "couldn't activate Brindlemoor");
    }
  }
  EXPECT_DEATH(platform::fatalError("stop here"), "stop here");
}
