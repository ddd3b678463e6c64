/*
 * Supplies the time that the rest of the program reads, through one replaceable process-wide
 * clock. The free functions look up the current clock on every call, so a swap takes effect at the
 * next reading. Virtual time is a single counter of elapsed nanoseconds, guarded by a mutex, that
 * advance or an auto-advancing sleep moves. Jumps in time are announced through registered
 * callbacks, which run with none of these locks held because they may read the clock themselves.
 */
#include "platform/dispatch/Clock.h"

#include <cmath>
#include <thread>
#include <vector>

namespace platform::dispatch {

namespace {
std::mutex& clockMutex() {
  // Allocated once and never freed, as are the three below, so threads still running at process
  // exit can go on using them.
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<Clock>& currentClock() {
  static auto* c = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *c;
}
std::mutex& callbacksMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<void (*)()>& callbacks() {
  static auto* v = new std::vector<void (*)()>;
  return *v;
}
uint64_t toNanos(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  double ns = seconds * 1e9;
  if (ns >= 1.8e19) return UINT64_MAX / 2;
  return static_cast<uint64_t>(ns);
}
}  // namespace

double SystemClock::wallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

uint64_t SystemClock::monotonicNanos() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::sleepFor(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(toNanos(seconds)));
}

VirtualClock::VirtualClock(double startWallSeconds) : startWall_(startWallSeconds) {}

double VirtualClock::wallSeconds() {
  std::lock_guard lock(mutex_);
  // Both readings come from the same counter, so wall and monotonic time move in step: after
  // advance(1.5) the wall clock shows its start plus 1.5.
  return startWall_ + static_cast<double>(elapsedNanos_) / 1e9;
}

uint64_t VirtualClock::monotonicNanos() {
  std::lock_guard lock(mutex_);
  return elapsedNanos_;
}

void VirtualClock::sleepFor(double seconds) {
  uint64_t delta = toNanos(seconds);
  std::unique_lock lock(mutex_);
  if (autoAdvance_) {
    elapsedNanos_ += delta;
    // The lock must go first: a callback that reads this clock would otherwise block on the mutex
    // its own thread holds.
    lock.unlock();
    cv_.notify_all();
    detail::notifyTimeChanged();
    return;
  }
  uint64_t deadline = elapsedNanos_ + delta;
  ++sleepers_;
  // Deadlines are absolute, so several short advances add up: a sleep of 2 wakes after two
  // advances of 1.
  cv_.wait(lock, [&] { return elapsedNanos_ >= deadline || autoAdvance_; });
  if (elapsedNanos_ < deadline) elapsedNanos_ = deadline;  // auto-advance switched on meanwhile
  --sleepers_;
}

void VirtualClock::advance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    elapsedNanos_ += toNanos(seconds);
  }
  cv_.notify_all();
  detail::notifyTimeChanged();
}

void VirtualClock::setAutoAdvance(bool on) {
  {
    std::lock_guard lock(mutex_);
    autoAdvance_ = on;
  }
  cv_.notify_all();
}

int VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

std::shared_ptr<Clock> clock() {
  std::lock_guard lock(clockMutex());
  // The caller gets its own reference, so a clock replaced during a sleep lives until that sleep
  // returns.
  return currentClock();
}

void setClock(std::shared_ptr<Clock> c) {
  {
    std::lock_guard lock(clockMutex());
    currentClock() = c ? std::move(c) : std::make_shared<SystemClock>();
  }
  detail::notifyTimeChanged();
}

ScopedVirtualClock::ScopedVirtualClock(double startWallSeconds)
    : clock_(std::make_shared<VirtualClock>(startWallSeconds)), previous_(clock()) {
  setClock(clock_);
}

ScopedVirtualClock::~ScopedVirtualClock() {
  // Release any sleeper still waiting so no thread stays blocked on a dead clock.
  clock_->setAutoAdvance(true);
  // Scopes may nest, as long as they end in reverse order; each puts back the clock it found.
  setClock(previous_);
}

double now() {
  return clock()->wallSeconds();
}
int64_t nowMilliseconds() {
  // Rounds down rather than towards zero, so times before 1970 work alike: -0.0005 seconds gives
  // -1.
  double ms = std::floor(now() * 1000.0);
  return static_cast<int64_t>(ms);
}
uint64_t monotonicNanos() {
  return clock()->monotonicNanos();
}
double monotonicSeconds() {
  return static_cast<double>(monotonicNanos()) / 1e9;
}
void sleep(double seconds) {
  clock()->sleepFor(seconds);
}

namespace detail {
void notifyTimeChanged() {
  std::vector<void (*)()> copy;
  {
    std::lock_guard lock(callbacksMutex());
    copy = callbacks();
  }
  // Runs on a copy, so a callback may register another one without deadlock.
  for (auto* cb : copy) cb();
}
void onTimeChanged(void (*callback)()) {
  std::lock_guard lock(callbacksMutex());
  callbacks().push_back(callback);
}
}  // namespace detail

}  // namespace platform::dispatch
