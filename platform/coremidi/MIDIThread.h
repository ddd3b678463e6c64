#pragma once
// The server's MIDI thread: one thread of its own that runs delivery tasks in
// the order they were posted.
//
// What waits for it is bounded: no more than `kQueuedDeliveries` deliveries
// of MIDI, holding `kQueuedBytes` at most, wait at once, however fast
// senders send (one larger than that alone still goes when nothing else
// waits). A sender that finds no room waits until the thread has taken half
// of what waits, so a burst of MIDI is paced by the thread rather than piled
// up in memory. That wait is bounded too: once the thread has finished no
// task for `kStallSeconds`, the delivery is refused, said once in the log, and
// every further one is refused at once until the thread moves again. A task
// on the MIDI thread itself never waits (it would wait for itself): it is
// refused only beyond twice those bounds.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace platform::coremidi {

class MIDIThread {
 public:
  static MIDIThread& shared();

  // Runs `task` on the thread after what was posted before; never refused
  // (notifications: few, one per change of the setup).
  void post(std::function<void()> task);
  // Runs `task`, a delivery whose packets hold about `bytes` bytes, likewise,
  // once there is room for it (see above): false when it was refused.
  bool postDelivery(std::function<void()> task, size_t bytes);
  // Waits until the queue is empty and no task runs.
  void flush();
  static bool isCurrent();
  // The stall bound, kStallSeconds unless a test holding the thread on
  // purpose set another (testing::setStallSeconds).
  void setStallSeconds(double seconds);

  static constexpr size_t kQueuedDeliveries = 4096;
  static constexpr size_t kQueuedBytes = size_t{1} << 20;
  static constexpr double kStallSeconds = 3;

 private:
  struct Task {
    std::function<void()> run;
    size_t bytes = 0;
    bool delivery = false;
  };

  MIDIThread();
  void loop();
  // Whether a delivery of `bytes` bytes finds the queue full, for a sender
  // that may wait (limit 1) or the thread itself (limit 2).
  bool fullLocked(size_t bytes, size_t limit) const;
  // Whether no more than half of the bounds is taken: where waiting senders
  // are woken.
  bool lowLocked() const;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::condition_variable room_;
  std::deque<Task> tasks_;
  bool running_ = false;
  size_t deliveries_ = 0;        // queued deliveries
  size_t bytes_ = 0;             // what they hold
  size_t waiting_ = 0;           // senders waiting for room
  uint64_t finished_ = 0;        // tasks run: the progress a waiting sender watches
  bool stalled_ = false;         // a sender gave up; cleared by the next task run
  bool overflowLogged_ = false;  // the thread's own refusals were said, until the queue is low
  double stallSeconds_ = kStallSeconds;
};

}  // namespace platform::coremidi
