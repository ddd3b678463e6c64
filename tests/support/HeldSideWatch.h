#pragma once
// Tells a call that waits for the other side (a pipe's reader, a server, a
// lock's holder) from one that a busy machine only slowed down. The test
// holds that side still for the whole call, so that a call that waits for it
// never returns by itself. Should the call still run after the limit,
// `release` lets the other side go, and again every tenth of a second until
// the watch ends (for what the call, or the next, starts meanwhile): the
// call returns, and the test fails on it rather than hangs. A call that
// does not wait returns within its own bound, a few seconds at most, so the
// limit can be tens of seconds: no load stretches the one into the other.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace testsupport {

class HeldSideWatch {
 public:
  // `release` runs on the watch's thread, perhaps many times: it must be
  // harmless once the other side is gone.
  HeldSideWatch(double limitSeconds, std::function<void()> release)
      : limit_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(limitSeconds))),
        release_(std::move(release)),
        thread_([this] { run(); }) {}
  ~HeldSideWatch() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HeldSideWatch(const HeldSideWatch&) = delete;
  HeldSideWatch& operator=(const HeldSideWatch&) = delete;

  // Runs `call`; answers whether it returned by itself, the other side
  // still held.
  template <typename Call>
  bool returnsWhileHeld(Call&& call) {
    {
      std::lock_guard lock(mutex_);
      deadline_ = Clock::now() + limit_;
      watching_ = true;
      releasedDuringCall_ = false;
    }
    changed_.notify_all();
    std::forward<Call>(call)();
    std::lock_guard lock(mutex_);
    watching_ = false;
    return !releasedDuringCall_;
  }

  // Whether the other side had to be let go so far.
  bool released() const {
    std::lock_guard lock(mutex_);
    return releasing_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void run() {
    std::unique_lock lock(mutex_);
    while (!ended_) {
      if (releasing_) {
        lock.unlock();
        release_();
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return ended_; });
      } else if (!watching_) {
        changed_.wait(lock);
      } else if (Clock::now() >= deadline_) {
        releasing_ = true;
        releasedDuringCall_ = true;
      } else {
        changed_.wait_until(lock, deadline_);
      }
    }
  }

  const Clock::duration limit_;
  const std::function<void()> release_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point deadline_;
  bool watching_ = false;
  bool releasing_ = false;
  bool releasedDuringCall_ = false;
  bool ended_ = false;
  std::thread thread_;  // last: it reads the members above
};

}  // namespace testsupport
