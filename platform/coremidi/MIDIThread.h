#pragma once
// The server's MIDI thread: one thread of its own that runs delivery tasks in
// the order they were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform::coremidi {

class MIDIThread {
 public:
  static MIDIThread& shared();

  void post(std::function<void()> task);
  // Waits until the queue is empty and no task runs.
  void flush();
  static bool isCurrent();

 private:
  MIDIThread();
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

}  // namespace platform::coremidi
