#pragma once
// Stand-in for a thread's run loop: the main thread's one carries the main
// queue, run-loop timers (by mode) and run-loop sources.
//
// A turn runs, in order: the tasks that were queued before the turn began
// (a task posted while draining waits for a later turn), the signalled
// sources added in the turn's mode, then the timers of that mode that are due
// on the current clock. Tasks, sources and timers may be added from any
// thread; a run loop is run only by its own thread (tests run the main one
// from the test thread). No lock is held while calling out.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::dispatch {

using Task = std::function<void()>;

enum class RunLoopMode {
  defaultMode,
  eventTracking,
  modalPanel,
  common,  // the common modes: all three above
};

class RunLoop;

// A timer that fires on the run loops it is added to (NSTimer).
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  // The first fire is `interval` seconds from now on the current clock.
  static std::shared_ptr<Timer> make(double interval, bool repeats, Block block);

  // Stops the timer for good; safe from any thread and from its own block.
  void invalidate();
  bool isValid() const { return valid_.load(); }
  // Runs the block now without changing the schedule of a repeating timer;
  // a one-shot timer is invalidated afterwards, as on the platform.
  void fire();

  double interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // The next fire time in monotonic nanoseconds of the current clock.
  uint64_t fireDate() const { return fireDate_.load(); }
  void setFireDate(uint64_t monotonicNanos) { fireDate_.store(monotonicNanos); }

 private:
  Timer(double interval, bool repeats, Block block);
  friend class RunLoop;

  double interval_;
  bool repeats_;
  std::mutex blockMutex_;
  Block block_;
  std::atomic<bool> valid_{true};
  std::atomic<uint64_t> fireDate_{0};
};

// A run-loop source: work signalled to it runs on every run loop that has it
// in the turn's mode (CFRunLoopSource). Removing it from a run loop drops its
// pending work there.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
 public:
  // Queues one piece of work; it runs on the next turn of the run loop(s).
  void signal(Task task);
  // Drops pending work and stops delivering for good.
  void invalidate();
  bool isValid() const;
  size_t pending() const;

 private:
  friend class RunLoop;
  std::vector<Task> take();

  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  std::vector<RunLoop*> loops_;
  bool valid_ = true;
};

class RunLoop {
 public:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  static RunLoop& main();
  // The calling thread's run loop (the main one on the main thread).
  static RunLoop& current();

  // Queues a task for a later turn. Any thread.
  void perform(Task task);

  void add(const std::shared_ptr<Timer>& timer, RunLoopMode mode);
  void add(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);
  void remove(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode);
  bool contains(const std::shared_ptr<RunLoopSource>& source) const;
  // Removes `source` from `loop` if that run loop still exists: a thread's
  // run loop ends with its thread, so a holder that remembers run loops of
  // other threads must not reach one that is gone. Answers whether it was
  // still there. Any thread.
  static bool removeIfAlive(RunLoop* loop, const std::shared_ptr<RunLoopSource>& source,
                            RunLoopMode mode);

  // One turn in `mode`; answers how many tasks, source items and timer fires ran.
  int runOnce(RunLoopMode mode = RunLoopMode::defaultMode);
  // Turns until nothing is ready; answers how much ran. Bounded so that a
  // task that keeps re-posting itself cannot hang a test.
  int drain(RunLoopMode mode = RunLoopMode::defaultMode, int maxTurns = 10'000);
  // Turns, waiting for work, until `done()` holds or `timeoutSeconds` of real
  // time have passed. Answers done().
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 5.0,
                RunLoopMode mode = RunLoopMode::defaultMode);
  // Runs until stop() (CFRunLoopRun).
  void run(RunLoopMode mode = RunLoopMode::defaultMode);
  void stop();

  // The mode of the turn in progress, or defaultMode between turns.
  RunLoopMode currentMode() const { return currentMode_.load(); }
  size_t pendingTasks() const;
  size_t timerCount() const;
  // The earliest fire date of a valid timer in `mode`, or UINT64_MAX.
  uint64_t nextTimerDate(RunLoopMode mode) const;

  // Wakes a thread blocked in run()/runUntil() to look again.
  void wake();

 private:
  struct TimerEntry {
    std::shared_ptr<Timer> timer;
    RunLoopMode mode;
  };
  struct SourceEntry {
    std::shared_ptr<RunLoopSource> source;
    RunLoopMode mode;
  };
  static bool modeMatches(RunLoopMode registered, RunLoopMode running);
  void waitForWork(RunLoopMode mode, double maxRealSeconds);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::vector<TimerEntry> timers_;
  std::vector<SourceEntry> sources_;
  std::atomic<RunLoopMode> currentMode_{RunLoopMode::defaultMode};
  bool stopRequested_ = false;
  uint64_t wakeCount_ = 0;
};

}  // namespace platform::dispatch
