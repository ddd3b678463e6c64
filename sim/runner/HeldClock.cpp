#include "sim/runner/HeldClock.h"

#include <thread>

namespace simrunner {

// Read from any thread: its reading is where it started plus the steps.
class HeldClock::Held final : public platform::dispatch::Clock {
 public:
  explicit Held(std::shared_ptr<Clock> real)
      : real_(std::move(real)),
        startWall_(real_->wallSeconds()),
        startMonotonic_(real_->monotonicNanos()) {}

  double wallSeconds() override { return startWall_ + static_cast<double>(stepped_) / 1e9; }
  uint64_t monotonicNanos() override { return startMonotonic_ + stepped_; }
  void sleepFor(double seconds) override { real_->sleepFor(seconds); }

  void step(uint64_t nanos) { stepped_ += nanos; }
  // Whether the real clock has reached the held reading.
  bool caughtUp() { return real_->monotonicNanos() >= monotonicNanos(); }

 private:
  std::shared_ptr<Clock> real_;
  const double startWall_;
  const uint64_t startMonotonic_;
  std::atomic<uint64_t> stepped_{0};
};

HeldClock::HeldClock()
    : previous_(platform::dispatch::clock()), held_(std::make_shared<Held>(previous_)) {
  platform::dispatch::setClock(held_);
}

HeldClock::~HeldClock() {
  // The steps may have run ahead of real time (on a quick machine the three
  // messages take less than the 400 ms stepped). A virtual clock moves only
  // when its test advances it, so it is never waited for.
  while (!previous_->isVirtual() && !held_->caughtUp())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  platform::dispatch::setClock(previous_);
}

void HeldClock::step(std::chrono::milliseconds by) {
  held_->step(static_cast<uint64_t>(std::chrono::nanoseconds(by).count()));
  platform::dispatch::detail::notifyTimeChanged();
}

}  // namespace simrunner
