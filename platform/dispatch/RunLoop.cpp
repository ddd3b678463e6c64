/*
 * Runs posted tasks, signalled source work and due timers on one thread, turn by turn, and sleeps
 * on a condition variable in between. Producers on other threads append under a lock, bump a wake
 * count and notify; the loop's thread collects the work under the lock and calls it with the lock
 * released, so callbacks may post, add or remove. Loops and sources point at each other, which
 * fixes the lock order: the registry of live loops comes before a source or a loop, and a source
 * before a loop. Timer dates follow the current clock, while waits and timeouts use real time.
 */
#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Threads.h"

namespace platform::dispatch {

namespace {
// Zero, negative, NaN and infinite intervals all become 0, so such a timer is due at once; the
// negated comparison is what catches NaN. Very long ones are capped at 9e18, which still fits a
// signed 64-bit count. For example, 0.25 gives 250000000.
uint64_t intervalNanos(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
  double ns = seconds * 1e9;
  return ns >= 9e18 ? uint64_t{9'000'000'000'000'000'000u} : static_cast<uint64_t>(ns);
}

void wakeMainOnTimeChange() {
  RunLoop::main().wake();
}

// The run loops that exist, so that a source never reaches one whose thread
// has ended. Held while reaching one, so it cannot end meanwhile.
std::mutex& liveLoopsMutex() {
  static auto* mutex = new std::mutex;  // lives for the process: loops end at thread exit
  return *mutex;
}
std::unordered_set<const RunLoop*>& liveLoops() {
  static auto* loops = new std::unordered_set<const RunLoop*>;
  return *loops;
}
}  // namespace

// ---- Timer ----

Timer::Timer(double interval, bool repeats, Block block)
    : interval_(interval), repeats_(repeats), block_(std::move(block)) {
  fireDate_ = monotonicNanos() + intervalNanos(interval);
}

std::shared_ptr<Timer> Timer::make(double interval, bool repeats, Block block) {
  return std::shared_ptr<Timer>(new Timer(interval, repeats, std::move(block)));
}

void Timer::invalidate() {
  valid_ = false;
}

// The block runs from a copy with blockMutex_ released, so it may call back into this timer. A
// one-shot timer is still valid while its block runs and is invalidated only afterwards.
void Timer::fire() {
  if (!valid_) return;
  Block block;
  {
    std::lock_guard lock(blockMutex_);
    block = block_;
  }
  if (block) block(*this);
  if (!repeats_) invalidate();
}

// ---- RunLoopSource ----

void RunLoopSource::signal(Task task) {
  // The loops are woken under the source's lock: a run loop leaves `loops_`
  // under that lock before it is destroyed (a thread's own loop dies with its
  // thread), so none is woken after it has gone.
  std::lock_guard lock(mutex_);
  if (!valid_) return;
  tasks_.push_back(std::move(task));
  for (auto* loop : loops_) loop->wake();
}

void RunLoopSource::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
  tasks_.clear();
}

bool RunLoopSource::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

size_t RunLoopSource::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

// Empties the queue in one step, so work signalled while the batch runs waits for a later take. If
// several loops hold the source, the first to call this gets the whole batch.
std::vector<Task> RunLoopSource::take() {
  std::lock_guard lock(mutex_);
  std::vector<Task> out(std::make_move_iterator(tasks_.begin()),
                        std::make_move_iterator(tasks_.end()));
  tasks_.clear();
  return out;
}

// ---- RunLoop ----

RunLoop::RunLoop() {
  std::lock_guard lock(liveLoopsMutex());
  liveLoops().insert(this);
}

RunLoop::~RunLoop() {
  {
    // Leaving the registry first makes removeIfAlive() refuse this loop from here on, and waits
    // out a removal already under way.
    std::lock_guard lock(liveLoopsMutex());
    liveLoops().erase(this);
  }
  // The entries are moved out so that no source lock is taken while mutex_ is held; signal() locks
  // in the opposite order and the two could deadlock.
  std::vector<SourceEntry> sources;
  {
    std::lock_guard lock(mutex_);
    sources.swap(sources_);
  }
  for (auto& s : sources) {
    std::lock_guard lock(s.source->mutex_);
    auto& loops = s.source->loops_;
    loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
  }
}

RunLoop& RunLoop::main() {
  static RunLoop* loop = [] {
    auto* l = new RunLoop;  // lives for the process: threads may post at exit
    detail::onTimeChanged(&wakeMainOnTimeChange);
    return l;
  }();
  return *loop;
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  thread_local RunLoop loop;
  return loop;
}

void RunLoop::perform(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // The count changes under the same lock as the queue, so a thread about to sleep in
    // waitForWork() cannot miss the task.
    ++wakeCount_;
  }
  cv_.notify_all();
}

void RunLoop::add(const std::shared_ptr<Timer>& timer, RunLoopMode mode) {
  if (!timer) return;
  {
    std::lock_guard lock(mutex_);
    timers_.push_back({timer, mode});
    ++wakeCount_;
  }
  cv_.notify_all();
}

void RunLoop::add(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode) {
  if (!source) return;
  {
    std::lock_guard lock(mutex_);
    sources_.push_back({source, mode});
  }
  {
    std::lock_guard lock(source->mutex_);
    if (std::find(source->loops_.begin(), source->loops_.end(), this) == source->loops_.end()) {
      source->loops_.push_back(this);
    }
  }
  wake();
}

void RunLoop::remove(const std::shared_ptr<RunLoopSource>& source, RunLoopMode mode) {
  if (!source) return;
  bool stillHere = false;
  {
    std::lock_guard lock(mutex_);
    sources_.erase(
        std::remove_if(sources_.begin(), sources_.end(),
                       [&](const SourceEntry& e) { return e.source == source && e.mode == mode; }),
        sources_.end());
    // The same source may remain here under another mode; the back pointer must then stay, or
    // signals would no longer wake this loop.
    for (auto& e : sources_) stillHere = stillHere || e.source == source;
  }
  if (!stillHere) {
    std::lock_guard lock(source->mutex_);
    auto& loops = source->loops_;
    loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
    // Pending work is dropped only once no loop is left to run it.
    if (loops.empty()) source->tasks_.clear();
  }
}

bool RunLoop::removeIfAlive(RunLoop* loop, const std::shared_ptr<RunLoopSource>& source,
                            RunLoopMode mode) {
  std::lock_guard lock(liveLoopsMutex());
  if (!loop || !liveLoops().count(loop)) return false;
  loop->remove(source, mode);
  return true;
}

bool RunLoop::contains(const std::shared_ptr<RunLoopSource>& source) const {
  std::lock_guard lock(mutex_);
  for (auto& e : sources_) {
    if (e.source == source) return true;
  }
  return false;
}

// The common mode matches in both directions: an entry registered as common runs in every mode,
// and a turn run as common serves entries of every mode.
bool RunLoop::modeMatches(RunLoopMode registered, RunLoopMode running) {
  if (registered == running) return true;
  return registered == RunLoopMode::common || running == RunLoopMode::common;
}

int RunLoop::runOnce(RunLoopMode mode) {
  RunLoopMode previousMode = currentMode_.exchange(mode);
  int ran = 0;

  std::deque<Task> tasks;
  std::vector<std::shared_ptr<RunLoopSource>> sources;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
    for (auto& e : sources_) {
      if (modeMatches(e.mode, mode) &&
          std::find(sources.begin(), sources.end(), e.source) == sources.end()) {
        sources.push_back(e.source);
      }
    }
  }
  for (auto& task : tasks) {
    if (task) task();
    ++ran;
  }
  for (auto& source : sources) {
    for (auto& work : source->take()) {
      if (work) work();
      ++ran;
    }
  }

  // Timers: each due timer fires at most once per turn.
  std::vector<std::shared_ptr<Timer>> due;
  {
    std::lock_guard lock(mutex_);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const TimerEntry& e) { return !e.timer->isValid(); }),
                  timers_.end());
    uint64_t nowNanos = monotonicNanos();
    for (auto& e : timers_) {
      if (modeMatches(e.mode, mode) && e.timer->fireDate() <= nowNanos &&
          std::find(due.begin(), due.end(), e.timer) == due.end()) {
        due.push_back(e.timer);
      }
    }
  }
  for (auto& timer : due) {
    if (!timer->isValid()) continue;
    if (timer->repeats()) {
      // At least one nanosecond, because the step is a divisor below and an interval of zero is
      // allowed.
      uint64_t step = std::max<uint64_t>(intervalNanos(timer->interval()), 1);
      uint64_t nowNanos = monotonicNanos();
      // With a date of 100, a step of 10 and the time at 135, next starts at 110 and moves on by
      // (25 / 10 + 1) * 10 = 30 to 140, the first date after now that keeps the original rhythm.
      uint64_t next = timer->fireDate() + step;
      // Missed fires are skipped, as the platform does.
      if (next <= nowNanos) next += ((nowNanos - next) / step + 1) * step;
      // Set before firing, so a date the block chooses itself is kept and a nested turn does not
      // find the timer still due.
      timer->setFireDate(next);
    }
    timer->fire();
    ++ran;
  }

  currentMode_.store(previousMode);
  return ran;
}

int RunLoop::drain(RunLoopMode mode, int maxTurns) {
  int total = 0;
  for (int turn = 0; turn < maxTurns; ++turn) {
    int ran = runOnce(mode);
    total += ran;
    if (ran == 0) break;
  }
  return total;
}

void RunLoop::waitForWork(RunLoopMode mode, double maxRealSeconds) {
  // A source's lock is never taken under the loop's (signal() takes them the
  // other way round): the sources are asked outside it, and work signalled
  // meanwhile shows as a changed wake count.
  uint64_t seen;
  std::vector<std::shared_ptr<RunLoopSource>> sources;
  {
    std::lock_guard lock(mutex_);
    if (!tasks_.empty() || stopRequested_) return;
    // Read before the sources are asked; a signal arriving after that makes the count differ, and
    // the final wait returns at once.
    seen = wakeCount_;
    for (auto& e : sources_) {
      if (modeMatches(e.mode, mode)) sources.push_back(e.source);
    }
  }
  for (auto& source : sources) {
    if (source->pending() > 0) return;
  }
  std::unique_lock lock(mutex_);
  auto realDeadline =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(intervalNanos(maxRealSeconds));
  auto c = clock();
  uint64_t next = UINT64_MAX;
  for (auto& e : timers_) {
    if (e.timer->isValid() && modeMatches(e.mode, mode)) next = std::min(next, e.timer->fireDate());
  }
  // With a virtual clock the distance to the fire date says nothing about real time, so the wait
  // runs to its full limit unless the timer is already due or a wake arrives.
  if (next != UINT64_MAX && !c->isVirtual()) {
    uint64_t nowNanos = c->monotonicNanos();
    if (next <= nowNanos) return;
    auto timerDeadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(next - nowNanos);
    realDeadline = std::min(realDeadline, timerDeadline);
  } else if (next != UINT64_MAX && c->monotonicNanos() >= next) {
    return;
  }
  cv_.wait_until(lock, realDeadline, [&] { return wakeCount_ != seen || stopRequested_; });
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds, RunLoopMode mode) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(intervalNanos(timeoutSeconds));
  while (true) {
    // A turn comes before the first check, so even a zero timeout runs ready work once.
    runOnce(mode);
    if (done()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0)) return done();
    // Short waits so that work signalled through a source or a condition
    // that changes on another thread is noticed promptly.
    waitForWork(mode, std::min(0.01, std::chrono::duration<double>(left).count()));
  }
}

void RunLoop::run(RunLoopMode mode) {
  {
    std::lock_guard lock(mutex_);
    // A stop() made before run() began is forgotten; only one made after this point ends the run.
    stopRequested_ = false;
  }
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopRequested_) {
        stopRequested_ = false;
        return;
      }
    }
    if (runOnce(mode) == 0) waitForWork(mode, 0.05);
  }
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    ++wakeCount_;
  }
  cv_.notify_all();
}

void RunLoop::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeCount_;
  }
  cv_.notify_all();
}

size_t RunLoop::pendingTasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

size_t RunLoop::timerCount() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // Invalidated timers stay listed until a turn sweeps them out, so they are skipped here.
  for (auto& e : timers_) n += e.timer->isValid() ? 1 : 0;
  return n;
}

uint64_t RunLoop::nextTimerDate(RunLoopMode mode) const {
  std::lock_guard lock(mutex_);
  uint64_t next = UINT64_MAX;
  for (auto& e : timers_) {
    if (e.timer->isValid() && modeMatches(e.mode, mode)) next = std::min(next, e.timer->fireDate());
  }
  return next;
}

}  // namespace platform::dispatch
