#pragma once
// Stand-in for dispatch queues: the main queue (served by the main thread's
// run loop), global queues by quality of service, and labelled serial and
// concurrent queues. Work on every queue but the main one runs on real
// worker threads, never inline on the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/RunLoop.h"

namespace platform::dispatch {

enum class QoS { userInteractive, userInitiated, defaultQoS, utility, background, unspecified };

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  virtual ~Queue() = default;

  // Queues `task`; returns at once. Any thread.
  virtual void async(Task task) = 0;
  // dispatch_barrier_async: on a concurrent queue `task` waits for every task
  // queued before it to finish and runs alone; tasks queued after it wait for
  // it. On a serial queue it is `async`. Any thread.
  virtual void asyncBarrier(Task task) { async(std::move(task)); }
  // Runs `task` on the queue and waits for it. Calling it for the main queue
  // from the main thread, or for a serial queue from its own task, would
  // deadlock: the first is a fatal error, as on the platform.
  void sync(Task task);
  // Queues `task` once `seconds` have passed on the current clock.
  void asyncAfter(double seconds, Task task);

  const std::string& label() const { return label_; }
  QoS qos() const { return qos_; }
  virtual bool isMain() const { return false; }
  virtual bool isSerial() const = 0;

 protected:
  Queue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}

 private:
  std::string label_;
  QoS qos_;
};

using QueuePtr = std::shared_ptr<Queue>;

QueuePtr mainQueue();
QueuePtr globalQueue(QoS qos = QoS::defaultQoS);
QueuePtr makeSerialQueue(std::string label, QoS qos = QoS::defaultQoS);
QueuePtr makeConcurrentQueue(std::string label, QoS qos = QoS::defaultQoS);

// The label of the queue whose task is running on this thread ("" if none;
// "com.apple.main-thread" on the main thread).
std::string currentQueueLabel();

// Test helpers for the main queue.
// Runs the main run loop's turns until nothing is ready (default mode).
int drainMainQueue();
// Runs the main run loop until `done()` holds or `timeoutSeconds` of real time pass.
bool runMainUntil(const std::function<bool()>& done, double timeoutSeconds = 5.0);
// Number of delayed tasks not yet handed to their queue.
size_t pendingDelayedTasks();

// The worker threads behind every queue but the main one: a thread is added
// while work waits and none is idle, up to this many; they are kept for reuse.
inline constexpr size_t maxWorkerThreads = 256;
size_t workerThreadCount();

}  // namespace platform::dispatch
