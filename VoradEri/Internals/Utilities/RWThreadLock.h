#pragma once
// The library's read/write lock: many readers at once, one writer alone. Not
// re-entrant. Each hold is released by the matching unlock.

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace VoradEri {

class RWThreadLock {
 public:
  // If the platform cannot make the read/write lock, logs "Unable to
  // initialize the lock" (general, info) and falls back to a plain mutex,
  // so readers then take turns: slower, still safe.
  RWThreadLock();
  RWThreadLock(const RWThreadLock&) = delete;
  RWThreadLock& operator=(const RWThreadLock&) = delete;

  void lockForReading();
  void unlockAfterReading();
  void lockForWriting();
  void unlockAfterWriting();

  // The standard lockable names, so std::shared_lock and std::unique_lock fit.
  void lock_shared() { lockForReading(); }
  void unlock_shared() { unlockAfterReading(); }
  void lock() { lockForWriting(); }
  void unlock() { unlockAfterWriting(); }

 protected:
  // Builds the lock as if the platform had refused the read/write lock.
  struct RefusedByPlatform {};
  explicit RWThreadLock(RefusedByPlatform);

 private:
  void reportRefusal();

  std::optional<std::shared_mutex> shared_;
  std::mutex fallback_;
};

}  // namespace VoradEri
