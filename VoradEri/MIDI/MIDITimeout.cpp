/*
 * Gives each arming a number and queues it to the main queue, where a one-shot timer is made,
 * recorded and put on the run loop. A success report takes the latest number and cancels up to it,
 * which covers recorded timers as well as armings still queued. One mutex guards the handlers,
 * switches, counters and timer map shared by the calling threads and the main thread.
 */
#include "VoradEri/MIDI/MIDITimeout.h"

#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"

namespace VoradEri {

namespace dispatch = platform::dispatch;

std::shared_ptr<MIDITimeout> MIDITimeout::create(double timeoutInterval, bool onMainThread,
                                                 Handler success, Handler timeout) {
  return std::shared_ptr<MIDITimeout>(
      new MIDITimeout(timeoutInterval, onMainThread, std::move(success), std::move(timeout)));
}

MIDITimeout::MIDITimeout(double timeoutInterval, bool onMainThread, Handler success,
                         Handler timeout)
    : timeoutInterval_(timeoutInterval),
      mainThread_(onMainThread),
      onSuccess_(std::move(success)),
      onTimeout_(std::move(timeout)) {}

MIDITimeout::~MIDITimeout() {
  // Invalidating is safe from any thread; the run loop then drops the timers.
  for (auto& [arming, timer] : armed_) timer->invalidate();
}

MIDITimeout::Handler MIDITimeout::onSuccess() const {
  std::lock_guard lock(mutex_);
  return onSuccess_;
}

void MIDITimeout::setOnSuccess(Handler handler) {
  // Declared before the lock, so the replaced handler is destroyed after the mutex is released and
  // its captures may use this object while they go.
  Handler previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(onSuccess_, std::move(handler));
}

MIDITimeout::Handler MIDITimeout::onTimeout() const {
  std::lock_guard lock(mutex_);
  return onTimeout_;
}

void MIDITimeout::setOnTimeout(Handler handler) {
  Handler previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(onTimeout_, std::move(handler));
}

bool MIDITimeout::disableSuccess() const {
  std::lock_guard lock(mutex_);
  return disableSuccess_;
}

void MIDITimeout::setDisableSuccess(bool disabled) {
  std::lock_guard lock(mutex_);
  disableSuccess_ = disabled;
}

bool MIDITimeout::disableFailure() const {
  std::lock_guard lock(mutex_);
  return disableFailure_;
}

void MIDITimeout::setDisableFailure(bool disabled) {
  std::lock_guard lock(mutex_);
  disableFailure_ = disabled;
}

size_t MIDITimeout::armedCount() const {
  std::lock_guard lock(mutex_);
  return armed_.size();
}

void MIDITimeout::arm() {
  uint64_t arming;
  {
    std::lock_guard lock(mutex_);
    arming = ++armings_;
  }
  std::weak_ptr<MIDITimeout> weak = weak_from_this();
  dispatch::mainQueue()->async([weak, arming] {
    if (auto self = weak.lock()) self->armOnMainThread(arming);
  });
}

void MIDITimeout::armOnMainThread(uint64_t arming) {
  std::weak_ptr<MIDITimeout> weak = weak_from_this();
  auto timer = dispatch::Timer::make(timeoutInterval_, false, [weak, arming](dispatch::Timer&) {
    auto self = weak.lock();
    if (!self) return;
    {
      // Erasing the entry claims the firing: whichever of this and cancelThrough() removes it
      // first decides whether the timeout goes ahead.
      std::lock_guard lock(self->mutex_);
      // Cancelled between its due time and this turn.
      if (self->armed_.erase(arming) == 0) return;
    }
    self->messageTimeout();
  });
  {
    std::lock_guard lock(mutex_);
    // A success report made after perform() but before this turn cancels it.
    if (arming <= cancelledThrough_) return;
    // Recorded before the timer reaches the run loop, because a firing that finds no entry counts
    // as cancelled.
    armed_.emplace(arming, timer);
  }
  dispatch::RunLoop::main().add(timer, dispatch::RunLoopMode::defaultMode);
}

void MIDITimeout::cancelThrough(uint64_t arming) {
  std::vector<std::shared_ptr<dispatch::Timer>> cancelled;
  {
    std::lock_guard lock(mutex_);
    // Never lowered, since reports from several threads can get here out of order: after 5, a late
    // 3 leaves it at 5.
    if (arming > cancelledThrough_) cancelledThrough_ = arming;
    // The map is sorted by number, so the walk can stop at the first later one: with 2, 3 and 5
    // armed, cancelling through 3 leaves 5.
    for (auto it = armed_.begin(); it != armed_.end() && it->first <= arming;) {
      cancelled.push_back(std::move(it->second));
      it = armed_.erase(it);
    }
  }
  for (auto& timer : cancelled) timer->invalidate();
}

void MIDITimeout::callSuccess() {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied here and called after the lock is released, so the handler may itself call perform()
    // or the setters.
    if (!disableSuccess_) handler = onSuccess_;
  }
  if (handler) handler();
}

void MIDITimeout::callTimeout() {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!disableFailure_) handler = onTimeout_;
  }
  if (handler) handler();
}

void MIDITimeout::succeed() {
  mainthreadSuccessCall();
}

void MIDITimeout::mainthreadSuccessCall() {
  uint64_t arming;
  {
    std::lock_guard lock(mutex_);
    // Read at the report, not in the queued task: if 4 is the latest now and perform() makes 5
    // before the task runs, 5 stays armed.
    arming = armings_;
  }
  if (!mainThread_) {
    cancelThrough(arming);
    callSuccess();
    return;
  }
  std::weak_ptr<MIDITimeout> weak = weak_from_this();
  dispatch::mainQueue()->async([weak, arming] {
    if (auto self = weak.lock()) {
      self->cancelThrough(arming);
      self->callSuccess();
    }
  });
}

void MIDITimeout::messageTimeout() {
  if (!mainThread_) {
    callTimeout();
    return;
  }
  std::weak_ptr<MIDITimeout> weak = weak_from_this();
  // The switch and the handler are read in the queued turn, so a change made before then still
  // counts.
  dispatch::mainQueue()->async([weak] {
    if (auto self = weak.lock()) self->callTimeout();
  });
}

}  // namespace VoradEri
