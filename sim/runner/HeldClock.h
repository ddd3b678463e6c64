#pragma once
// The clock the runner holds while it times messages against a rule of the
// application (MIDI values less than 300 ms apart are dropped): for its
// lifetime the process reads a clock that stands still except when the runner
// steps it, so "100 ms later" means 100 ms to the application however long a
// busy machine takes to deliver the message. Sleeps still pass in real time
// (a thread that sleeps meanwhile finds the reading unchanged), so nothing
// waits on a step the runner never makes; timers come due after the hold.
//
// Make it on the runner's thread and let it go on the same thread. Holding
// starts at the current reading of the clock it replaces; when it ends, the
// destructor waits (in real time) until that clock has caught up with the
// reading reached, then puts it back: the time the process reads never goes
// back. A virtual clock it replaced is put back at once: only its test moves
// it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/dispatch/Clock.h"

namespace simrunner {

class HeldClock {
 public:
  HeldClock();
  ~HeldClock();
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;

  // Moves the reading forward, as if that much time had passed.
  void step(std::chrono::milliseconds by);

 private:
  class Held;
  std::shared_ptr<platform::dispatch::Clock> previous_;
  std::shared_ptr<Held> held_;
};

}  // namespace simrunner
