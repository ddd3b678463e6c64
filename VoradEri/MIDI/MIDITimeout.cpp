#include "VoradEri/MIDI/MIDITimeout.h"

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"

namespace VoradEri {

using platform::dispatch::mainQueue;
using platform::dispatch::RunLoop;
using platform::dispatch::RunLoopMode;
using platform::dispatch::Timer;

MIDITimeout::MIDITimeout(double timeoutInterval, bool onMainThread, Handler success,
                         Handler timeout)
    : timeoutInterval_(timeoutInterval),
      mainThread_(onMainThread),
      onSuccess_(std::move(success)),
      onTimeout_(std::move(timeout)) {}

MIDITimeout::~MIDITimeout() {
  cancelArmedTimeouts();
}

MIDITimeout::Handler MIDITimeout::onSuccess() const {
  std::lock_guard lock(mutex_);
  return onSuccess_;
}

void MIDITimeout::setOnSuccess(Handler handler) {
  std::lock_guard lock(mutex_);
  onSuccess_ = std::move(handler);
}

MIDITimeout::Handler MIDITimeout::onTimeout() const {
  std::lock_guard lock(mutex_);
  return onTimeout_;
}

void MIDITimeout::setOnTimeout(Handler handler) {
  std::lock_guard lock(mutex_);
  onTimeout_ = std::move(handler);
}

void MIDITimeout::perform(const std::function<void()>& work) {
  // Queued blocks hold the object weakly: one that runs after the object has
  // gone finds nothing to arm.
  mainQueue()->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->arm();
  });
  if (work) work();
}

void MIDITimeout::succeed() {
  mainthreadSuccessCall();
}

void MIDITimeout::mainthreadSuccessCall() {
  if (!mainThread_) {
    callSuccess();
    return;
  }
  mainQueue()->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->callSuccess();
  });
}

void MIDITimeout::messageTimeout() {
  if (!mainThread_) {
    callTimeout();
    return;
  }
  mainQueue()->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->callTimeout();
  });
}

void MIDITimeout::arm() {
  auto timer = Timer::make(timeoutInterval_, false, [weak = weak_from_this()](Timer& fired) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      std::erase_if(self->armed_, [&](const auto& t) { return t.get() == &fired; });
    }
    self->messageTimeout();
  });
  {
    std::lock_guard lock(mutex_);
    armed_.push_back(timer);
  }
  RunLoop::main().add(timer, RunLoopMode::defaultMode);
}

void MIDITimeout::cancelArmedTimeouts() {
  std::vector<std::shared_ptr<Timer>> armed;
  {
    std::lock_guard lock(mutex_);
    armed.swap(armed_);
  }
  for (const auto& timer : armed) timer->invalidate();
}

void MIDITimeout::callSuccess() {
  cancelArmedTimeouts();
  if (disableSuccess_.load()) return;
  if (auto handler = onSuccess()) handler();
}

void MIDITimeout::callTimeout() {
  if (disableFailure_.load()) return;
  if (auto handler = onTimeout()) handler();
}

}  // namespace VoradEri
