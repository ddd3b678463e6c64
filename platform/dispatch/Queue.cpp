/*
 * Runs tasks on serial, concurrent and main queues. Serial and concurrent queues keep their own
 * ordered lists and pass runnable work to one shared pool of detached worker threads, while the
 * main queue passes its tasks to the main run loop. Delayed tasks wait in a separate scheduler
 * until their deadline and then enter their queue through async like other work. Each part has its
 * own mutex, and tasks run with none of these held, so a task may itself add work.
 */
#include "platform/dispatch/Queue.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Threads.h"
#include "platform/log/Fatal.h"

namespace platform::dispatch {

namespace {

// The queue whose task runs on this thread, set by the drains below. Main-queue tasks do not set
// it, which is why sync and currentQueueLabel also ask for the main thread.
thread_local const Queue* runningQueue = nullptr;

struct RunningScope {
  const Queue* saved;
  explicit RunningScope(const Queue* q) : saved(runningQueue) { runningQueue = q; }
  ~RunningScope() { runningQueue = saved; }
};

// Worker threads shared by every non-main queue. A thread is added whenever
// work arrives and none is idle, so a task that blocks (a held key's repeat
// loop sleeps for seconds) never starves the others; but never more than
// maxWorkerThreads, so a burst of slow work waits its turn instead of
// exhausting the process's threads.
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static auto* pool = new WorkerPool;  // lives for the process
    return *pool;
  }

  void submit(Task task) {
    bool spawn = false;
    {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(task));
      // Compares with the amount of queued work, not with zero: a worker that was notified but has
      // not woken still counts as idle. With one idle worker and two tasks queued before it wakes,
      // 1 < 2 adds a thread for the second.
      if (idle_ < work_.size() && threads_ < maxWorkerThreads) {
        ++threads_;
        spawn = true;
      }
    }
    if (spawn) {
      try {
        std::thread([this] { loop(); }).detach();
        // No notify is needed, because the new thread checks for work before it first sleeps.
        return;
      } catch (const std::system_error&) {
        // The system has no thread to spare: the work waits for a worker.
        std::lock_guard lock(mutex_);
        // Gives the place back, so a later submit can try again to add a thread.
        --threads_;
      }
    }
    cv_.notify_one();
  }

  size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [&] { return !work_.empty(); });
      // The lock is held again from the wake-up until the task is taken, so two workers can't take
      // the same one and submit sees idle_ and work_ change together.
      --idle_;
      Task task = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // destroy captures outside the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> work_;
  size_t idle_ = 0;
  size_t threads_ = 0;
};

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue("com.apple.main-thread", QoS::userInteractive) {}
  void async(Task task) override { RunLoop::main().perform(std::move(task)); }
  bool isMain() const override { return true; }
  bool isSerial() const override { return true; }
};

class SerialQueue final : public Queue {
 public:
  SerialQueue(std::string label, QoS qos) : Queue(std::move(label), qos) {}

  void async(Task task) override {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      // The flag allows one drain at a time, which is what makes the queue serial. Tasks added
      // while it is set are picked up by the drain already under way.
      if (!draining_) draining_ = start = true;
    }
    if (start) {
      // The captured reference keeps the queue alive until its tasks have run, even if its owner
      // drops it. It requires the queue to be held by a shared_ptr, as makeSerialQueue ensures.
      auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
      WorkerPool::shared().submit([self] { self->drain(); });
    }
  }
  bool isSerial() const override { return true; }

 private:
  void drain() {
    RunningScope scope(this);
    while (true) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          // Cleared under the same lock as the empty check. A task added just before is seen here,
          // and one added just after finds the flag down and starts a new drain; with a gap
          // between the two steps, a task could be left behind.
          draining_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool draining_ = false;
};

class ConcurrentQueue final : public Queue {
 public:
  ConcurrentQueue(std::string label, QoS qos) : Queue(std::move(label), qos) {}
  void async(Task task) override { enqueue(std::move(task), false); }
  void asyncBarrier(Task task) override { enqueue(std::move(task), true); }
  bool isSerial() const override { return false; }

 private:
  struct Item {
    Task task;
    bool barrier;
  };

  // Adds at the back and then starts whatever may run. For tasks A and B, barrier C and task D, A
  // and B go out together, C goes out alone once both have finished, and D follows when C is done.
  void enqueue(Task task, bool barrier) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back({std::move(task), barrier});
    }
    startReady();
  }

  // Hands the workers every task that may run now: ordinary tasks while no
  // barrier runs or waits ahead of them, a barrier once nothing else runs.
  void startReady() {
    std::vector<Item> ready;
    {
      std::lock_guard lock(mutex_);
      while (!items_.empty() && !barrierRunning_) {
        if (items_.front().barrier) {
          // The barrier stays at the front and blocks everything behind it. The last running task
          // to finish calls startReady again and lets it through.
          if (running_ > 0) break;
          barrierRunning_ = true;
        }
        // Counted at hand-over, not when the task begins, so a barrier also waits for tasks still
        // queued in the pool.
        ++running_;
        ready.push_back(std::move(items_.front()));
        items_.pop_front();
      }
    }
    auto self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this());
    for (auto& item : ready) {
      WorkerPool::shared().submit([self, item = std::move(item)]() mutable {
        {
          RunningScope scope(self.get());
          item.task();
          // Destroys the captures before the count drops, so a barrier starts only after the
          // earlier tasks' captures are gone too.
          item.task = nullptr;
        }
        {
          std::lock_guard lock(self->mutex_);
          --self->running_;
          if (item.barrier) self->barrierRunning_ = false;
        }
        self->startReady();
      });
    }
  }

  std::mutex mutex_;
  std::deque<Item> items_;
  size_t running_ = 0;
  bool barrierRunning_ = false;
};

// Holds delayed work until its deadline on the current clock, then hands it
// to its queue. With a virtual clock, the hand-over happens inside advance()
// itself, so a test that advances time and then drains sees the work.
class DelayedScheduler {
 public:
  static DelayedScheduler& shared() {
    static DelayedScheduler* s = [] {
      auto* scheduler = new DelayedScheduler;
      detail::onTimeChanged(&DelayedScheduler::timeChanged);
      std::thread([scheduler] { scheduler->loop(); }).detach();
      return scheduler;
    }();
    return *s;
  }

  void schedule(uint64_t deadline, QueuePtr queue, Task task) {
    {
      std::lock_guard lock(mutex_);
      // Equal deadlines keep their order of insertion in a multimap, so tasks due at the same
      // moment are handed over first come, first served.
      items_.emplace(deadline, Item{std::move(queue), std::move(task)});
      // Tells the loop that something changed. A bare notify could be lost while the loop is
      // outside its wait; the changed number is not.
      ++generation_;
    }
    cv_.notify_all();
    fireDue();  // a zero delay goes out at once
  }

  size_t pending() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  struct Item {
    QueuePtr queue;
    Task task;
  };

  static void timeChanged() {
    auto& s = shared();
    // Runs on the thread that moved the time, so due tasks are in their queues before advance()
    // returns. The new generation then makes the loop look at the current clock again, which may
    // have been swapped.
    s.fireDue();
    {
      std::lock_guard lock(s.mutex_);
      ++s.generation_;
    }
    s.cv_.notify_all();
  }

  void fireDue() {
    std::vector<Item> due;
    {
      std::lock_guard lock(mutex_);
      uint64_t now = monotonicNanos();
      while (!items_.empty() && items_.begin()->first <= now) {
        due.push_back(std::move(items_.begin()->second));
        items_.erase(items_.begin());
      }
    }
    // Handed over after the lock is released, so no queue's lock is taken while this one is held.
    for (auto& item : due) item.queue->async(std::move(item.task));
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      uint64_t seen = generation_;
      auto c = clock();
      // Virtual time does not pass by itself, so a timed wait would be meaningless; the loop
      // sleeps until a task is added or time is reported to have changed.
      if (items_.empty() || c->isVirtual()) {
        cv_.wait(lock, [&] { return generation_ != seen; });
      } else {
        uint64_t next = items_.begin()->first;
        uint64_t now = c->monotonicNanos();
        if (next > now) {
          cv_.wait_for(lock, std::chrono::nanoseconds(next - now),
                       [&] { return generation_ != seen; });
        }
      }
      // fireDue takes the same mutex, which can't be locked twice by one thread.
      lock.unlock();
      fireDue();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<uint64_t, Item> items_;
  uint64_t generation_ = 0;
};

uint64_t delayNanos(double seconds) {
  if (!(seconds > 0)) return 0;
  double ns = seconds * 1e9;
  // 0.25 gives 250000000. Very long delays are capped, because converting a double too large for
  // the integer type is undefined.
  return ns >= 9e18 ? uint64_t{9'000'000'000'000'000'000u} : static_cast<uint64_t>(ns);
}

}  // namespace

void Queue::sync(Task task) {
  if (isMain() && isMainThread()) {
    fatalError("dispatch sync on the main queue from the main thread would deadlock");
  }
  if (runningQueue == this && isSerial()) {
    fatalError("dispatch sync on serial queue '" + label() + "' from its own task would deadlock");
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // The task runs on the queue's own thread, not the caller's. It borrows task and done from this
  // frame, which stays blocked in wait until the value is set.
  async([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void Queue::asyncAfter(double seconds, Task task) {
  // The deadline is an absolute reading of the clock current at the call; a later clock swap
  // leaves the number as it is and compares it with the new clock.
  uint64_t deadline = monotonicNanos() + delayNanos(seconds);
  DelayedScheduler::shared().schedule(deadline, shared_from_this(), std::move(task));
}

QueuePtr mainQueue() {
  static auto* q = new QueuePtr(std::make_shared<MainQueue>());
  return *q;
}

QueuePtr globalQueue(QoS qos) {
  static auto* queues = [] {
    auto* arr = new std::array<QueuePtr, 6>;
    const char* names[] = {
        "com.apple.root.user-interactive-qos", "com.apple.root.user-initiated-qos",
        "com.apple.root.default-qos",          "com.apple.root.utility-qos",
        "com.apple.root.background-qos",       "com.apple.root.default-qos"};
    for (size_t i = 0; i < arr->size(); ++i) {
      (*arr)[i] = std::make_shared<ConcurrentQueue>(names[i], static_cast<QoS>(i));
    }
    return arr;
  }();
  return (*queues)[static_cast<size_t>(qos)];
}

QueuePtr makeSerialQueue(std::string label, QoS qos) {
  return std::make_shared<SerialQueue>(std::move(label), qos);
}

QueuePtr makeConcurrentQueue(std::string label, QoS qos) {
  return std::make_shared<ConcurrentQueue>(std::move(label), qos);
}

std::string currentQueueLabel() {
  // The running queue comes first, so a task on a worker reports its own queue; a thread that is
  // neither in a queue's task nor the main thread gets an empty label.
  if (runningQueue) return runningQueue->label();
  if (isMainThread()) return mainQueue()->label();
  return "";
}

int drainMainQueue() {
  return RunLoop::main().drain();
}

bool runMainUntil(const std::function<bool()>& done, double timeoutSeconds) {
  return RunLoop::main().runUntil(done, timeoutSeconds);
}

size_t pendingDelayedTasks() {
  // Counts only tasks whose deadline has not come; those handed to their queue no longer count,
  // even if they have not run.
  return DelayedScheduler::shared().pending();
}

size_t workerThreadCount() {
  // Workers never exit, so this is the number started so far, busy or idle.
  return WorkerPool::shared().threads();
}

}  // namespace platform::dispatch
