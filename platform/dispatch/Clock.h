#pragma once
// The clocks every part of the system reads: a wall clock (seconds since
// 1970) and a monotonic clock, plus sleeping. Tests swap in a VirtualClock so
// that timers, delayed work and sleeps run on time the test controls.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::dispatch {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 UTC.
  virtual double wallSeconds() = 0;
  // Nanoseconds on a clock that never goes back.
  virtual uint64_t monotonicNanos() = 0;
  // Blocks the calling thread for `seconds` of this clock's time.
  virtual void sleepFor(double seconds) = 0;
  // True when time only moves by VirtualClock::advance.
  virtual bool isVirtual() const { return false; }
};

class SystemClock final : public Clock {
 public:
  double wallSeconds() override;
  uint64_t monotonicNanos() override;
  void sleepFor(double seconds) override;
};

// Time that moves only when told. A sleeper blocks until `advance` has moved
// time past its deadline, unless auto-advance is on, in which case each sleep
// moves time forward by itself and returns at once.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(double startWallSeconds = 1'700'000'000.0);

  double wallSeconds() override;
  uint64_t monotonicNanos() override;
  void sleepFor(double seconds) override;
  bool isVirtual() const override { return true; }

  void advance(double seconds);
  void setAutoAdvance(bool on);
  // Number of threads blocked in sleepFor right now.
  int sleepers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  double startWall_;
  uint64_t elapsedNanos_ = 0;
  bool autoAdvance_ = false;
  int sleepers_ = 0;
};

// The process's current clock (the system clock unless a test set another).
std::shared_ptr<Clock> clock();
// Installs a clock; nullptr restores the system clock.
void setClock(std::shared_ptr<Clock> clock);

// Installs a VirtualClock for its lifetime and restores the previous clock.
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(double startWallSeconds = 1'700'000'000.0);
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  VirtualClock& operator*() const { return *clock_; }
  VirtualClock* operator->() const { return clock_.get(); }
  const std::shared_ptr<VirtualClock>& get() const { return clock_; }

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<Clock> previous_;
};

// Shorthands on the current clock.
double now();               // wall seconds since 1970
int64_t nowMilliseconds();  // wall milliseconds since 1970
uint64_t monotonicNanos();
double monotonicSeconds();
void sleep(double seconds);

namespace detail {
// Called whenever time may have jumped (a virtual advance, a clock swap) so
// that schedulers waiting for a deadline look again.
void notifyTimeChanged();
// Schedulers register a wake-up once; the callbacks live for the process.
void onTimeChanged(void (*callback)());
}  // namespace detail

}  // namespace platform::dispatch
