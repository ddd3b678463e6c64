#pragma once
// Waits for what a test checks of a running thread (frames rendered, a log
// line, a state), a generous while at most: a busy machine can hold a
// real-time thread back for seconds, so a test waits for the condition, never
// a fixed time followed by a count. Answers whether it came.

#include <chrono>
#include <thread>

namespace testsupport {

template <typename Condition>
bool eventually(Condition condition, double seconds = 30) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    // Looked at once more: a busy machine may have kept this thread from
    // running between the last look and the deadline.
    if (std::chrono::steady_clock::now() > giveUp) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport
