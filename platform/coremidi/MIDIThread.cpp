/*
 * Feeds one detached thread from a queue guarded by mutex_. Senders append tasks and signal cv_,
 * and loop takes them in order, runs each with the lock released, then updates the counters that
 * postDelivery and flush wait on through room_ and idle_. A delivery stays counted in deliveries_
 * and bytes_ until it has finished running, so the limits cover the running delivery as well as
 * the queued ones.
 */
#include "platform/coremidi/MIDIThread.h"

#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace platform::coremidi {

namespace {
// Set by loop on its own thread, so the test for being on the MIDI thread needs no lock.
thread_local bool onMIDIThread = false;
}

MIDIThread& MIDIThread::shared() {
  static auto* thread = new MIDIThread;  // lives for the process
  return *thread;
}

MIDIThread::MIDIThread() {
  std::thread([this] { loop(); }).detach();
}

bool MIDIThread::isCurrent() {
  return onMIDIThread;
}

void MIDIThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back({std::move(task), 0, false});
  }
  cv_.notify_one();
}

// With deliveries_ at 0 nothing is full, so a 2 MiB list still passes a 1 MiB limit when it is
// alone.
bool MIDIThread::fullLocked(size_t bytes, size_t limit) const {
  return deliveries_ > 0 &&
         (deliveries_ >= limit * kQueuedDeliveries || bytes_ + bytes > limit * kQueuedBytes);
}

bool MIDIThread::lowLocked() const {
  return deliveries_ <= kQueuedDeliveries / 2 && bytes_ <= kQueuedBytes / 2;
}

bool MIDIThread::postDelivery(std::function<void()> task, size_t bytes) {
  std::unique_lock lock(mutex_);
  bool refused = false;
  bool stallSeen = false;
  bool overflowSeen = false;
  if (onMIDIThread) {
    refused = fullLocked(bytes, 2);
    overflowSeen = refused && !std::exchange(overflowLogged_, true);
  } else {
    // Room once the thread has taken half of what waits: senders go on in
    // bursts, not one wake-up per delivery.
    const auto room = [&] {
      return deliveries_ == 0 || (lowLocked() && bytes_ + bytes <= kQueuedBytes);
    };
    const auto stall = std::chrono::duration<double>(stallSeconds_);
    while (fullLocked(bytes, 1) && !refused) {
      if (stalled_) {
        refused = true;
        break;
      }
      // Compared after the wait to tell a slow thread from a stuck one: if finished_ went from 10
      // to 11 the sender waits again, if it is still 10 the sender gives up.
      const uint64_t seen = finished_;
      ++waiting_;
      const bool roomMade = room_.wait_for(lock, stall, room);
      --waiting_;
      // A deadline that progress renews: only a thread that finished nothing
      // all that time has stalled.
      if (!roomMade && finished_ == seen) {
        refused = true;
        stallSeen = !std::exchange(stalled_, true);
      }
    }
  }
  // Copied while the lock is held, because the message below is logged after unlocking.
  const double stallSeconds = stallSeconds_;
  if (!refused) {
    tasks_.push_back({std::move(task), bytes, true});
    ++deliveries_;
    bytes_ += bytes;
  }
  lock.unlock();
  if (!refused) {
    cv_.notify_one();
    return true;
  }
  static const log::Logger logger("com.apple.coremidi", "MIDIServer");
  if (stallSeen) {
    logger.error(fmt::format(
        "The MIDI thread took no delivery for {} s: MIDI is refused until it moves again",
        stallSeconds));
  } else if (overflowSeen) {
    logger.error("MIDI sent on the MIDI thread refused: too much waits for it already");
  }
  return false;
}

void MIDIThread::setStallSeconds(double seconds) {
  std::lock_guard lock(mutex_);
  stallSeconds_ = seconds;
}

void MIDIThread::flush() {
  if (onMIDIThread) platform::fatalError("MIDI thread flushed from itself");
  std::unique_lock lock(mutex_);
  // loop takes a task off the queue before running it, so an empty queue alone does not mean the
  // work is done.
  idle_.wait(lock, [&] { return tasks_.empty() && !running_; });
}

void MIDIThread::loop() {
  onMIDIThread = true;
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return !tasks_.empty(); });
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    lock.unlock();
    task.run();
    task.run = nullptr;  // captures die outside the lock, before room is made
    lock.lock();
    running_ = false;
    ++finished_;
    stalled_ = false;
    if (task.delivery) {
      --deliveries_;
      bytes_ -= task.bytes;
    }
    if (lowLocked()) {
      overflowLogged_ = false;
      if (waiting_ > 0) room_.notify_all();
    }
    if (tasks_.empty()) idle_.notify_all();
  }
}

}  // namespace platform::coremidi
