#include "platform/coremidi/MIDIThread.h"

#include <thread>

#include "platform/log/Fatal.h"

namespace platform::coremidi {

namespace {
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
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void MIDIThread::flush() {
  if (onMIDIThread) platform::fatalError("MIDI thread flushed from itself");
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return tasks_.empty() && !running_; });
}

void MIDIThread::loop() {
  onMIDIThread = true;
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return !tasks_.empty(); });
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    running_ = true;
    lock.unlock();
    task();
    task = nullptr;  // captures die outside the lock
    lock.lock();
    running_ = false;
    if (tasks_.empty()) idle_.notify_all();
  }
}

}  // namespace platform::coremidi
