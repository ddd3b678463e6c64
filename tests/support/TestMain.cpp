// The main of every test program. Beside GoogleTest's own, it keeps a
// per-test time limit, so that a program running many tests in one process
// (ctest runs each program in a few shards) still stops at a hung test and
// names it, and it names the test that was running when the process dies of
// an abort or a sanitizer report, which GoogleTest's brief output would not.
//
// TEST_TIME_LIMIT (seconds; the default is tests/CMakeLists.txt's) sets the
// limit: a bound for "does not hang", generous enough for a sanitized build on
// a machine at load 40.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/Sanitizers.h"

#if defined(TESTS_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#define BRINDLEMOOR_SANITIZER_CALLBACK 1
#endif

namespace {

// The running test's name, for the handlers below, which may only write.
char runningTest[512];
std::atomic<bool> testRunning{false};

void writeRunningTest(const char* what) {
  if (!testRunning) return;
  const char* name = runningTest;
  for (const char* part : {"\n", what, " while running ", name, "\n"}) {
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, part, std::strlen(part));
  }
}

void onAbort(int signal) {
  writeRunningTest("aborted");
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

#ifdef BRINDLEMOOR_SANITIZER_CALLBACK
void onSanitizerDeath() {
  writeRunningTest("a sanitizer report ended the program");
}
#endif

// Ends the program, naming the test, when one test runs past the limit: the
// tests after it in the same process could not run anyway while it hangs.
// Its thread is never joined and it is never destroyed: a death test's forked
// child that ends through exit() has no such thread to join.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit) {
    std::thread([this] { watch(); }).detach();
  }

  void started(const std::string& name) {
    testRunning = false;
    std::snprintf(runningTest, sizeof runningTest, "%s", name.c_str());
    testRunning = true;
    {
      std::lock_guard lock(mutex_);
      ++started_;
      deadline_ = std::chrono::steady_clock::now() + limit_;
      running_ = true;
    }
    cv_.notify_all();
  }

  void ended() {
    testRunning = false;
    std::lock_guard lock(mutex_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!running_) {
        cv_.wait(lock);
        continue;
      }
      const auto started = started_;
      if (cv_.wait_until(lock, deadline_, [&] { return started_ != started || !running_; })) {
        continue;
      }
      std::fprintf(stderr, "\n%s has run for over %lld s (TEST_TIME_LIMIT): stopping the program\n",
                   runningTest, static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      std::_Exit(124);
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool running_ = false;
  unsigned long started_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

class WatchdogListener : public ::testing::EmptyTestEventListener {
 public:
  explicit WatchdogListener(Watchdog& watchdog) : watchdog_(watchdog) {}
  void OnTestStart(const ::testing::TestInfo& test) override {
    watchdog_.started(std::string(test.test_suite_name()) + "." + test.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { watchdog_.ended(); }

 private:
  Watchdog& watchdog_;
};

std::chrono::seconds timeLimit() {
  const char* text = std::getenv("TEST_TIME_LIMIT");
  if (text && *text) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
    std::fprintf(stderr, "TEST_TIME_LIMIT=%s is not a number of seconds: using %d\n", text,
                 TEST_TIME_LIMIT_DEFAULT);
  }
  return std::chrono::seconds(TEST_TIME_LIMIT_DEFAULT);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::signal(SIGABRT, onAbort);
#ifdef BRINDLEMOOR_SANITIZER_CALLBACK
  __sanitizer_set_death_callback(onSanitizerDeath);
#endif
  static auto* watchdog = new Watchdog(timeLimit());
  // Owned by GoogleTest's list of listeners.
  ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(*watchdog));
  return RUN_ALL_TESTS();
}
