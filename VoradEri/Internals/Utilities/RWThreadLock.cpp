/*
 * Sends each lock and unlock to a shared mutex or, when that could not be built, to a plain one.
 * The choice is made at construction and never changes, so an unlock reaches the mutex its lock
 * took.
 */
#include "VoradEri/Internals/Utilities/RWThreadLock.h"

#include <new>
#include <system_error>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

RWThreadLock::RWThreadLock() {
  try {
    // If construction throws, the optional stays empty, which is what selects the fallback.
    shared_.emplace();
  } catch (const std::system_error&) {
    reportRefusal();
  } catch (const std::bad_alloc&) {
    reportRefusal();
  }
}

RWThreadLock::RWThreadLock(RefusedByPlatform) {
  reportRefusal();
}

void RWThreadLock::reportRefusal() {
  Log(OSLog::general(), OSLogType::info, "init()", "Unable to initialize the lock");
}

void RWThreadLock::lockForReading() {
  if (shared_) {
    shared_->lock_shared();
  } else {
    fallback_.lock();
  }
}

void RWThreadLock::unlockAfterReading() {
  if (shared_) {
    shared_->unlock_shared();
  } else {
    fallback_.unlock();
  }
}

void RWThreadLock::lockForWriting() {
  if (shared_) {
    shared_->lock();
  } else {
    fallback_.lock();
  }
}

void RWThreadLock::unlockAfterWriting() {
  if (shared_) {
    shared_->unlock();
  } else {
    fallback_.unlock();
  }
}

}  // namespace VoradEri
