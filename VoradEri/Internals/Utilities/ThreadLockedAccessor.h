#pragma once
// Guards one value that several threads read and write. Reads copy the value
// out under a shared hold; assignments and in-place changes run under an
// exclusive hold. The lock is not re-entrant: a change must not read, assign
// or change the same accessor.
//
//   ThreadLockedAccessor<std::vector<File>> files{{}};
//   files.modify([&](auto& list) { list.push_back(file); });
//   std::vector<File> now = files.wrappedValue();

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "VoradEri/Internals/Utilities/RWThreadLock.h"

namespace VoradEri {

template <typename Value>
class ThreadLockedAccessor {
 public:
  explicit ThreadLockedAccessor(Value wrappedValue) : value_(std::move(wrappedValue)) {}
  ThreadLockedAccessor(const ThreadLockedAccessor&) = delete;
  ThreadLockedAccessor& operator=(const ThreadLockedAccessor&) = delete;

  // A copy, usable after the hold is released.
  Value wrappedValue() const {
    std::shared_lock hold(lock_);
    return value_;
  }

  // Replaces the value. The old value is destroyed after the hold is
  // released, so its destructor never runs under the lock.
  void setWrappedValue(Value newValue) {
    {
      std::unique_lock hold(lock_);
      std::swap(value_, newValue);
    }
  }

  // Runs `change` on the value itself under the exclusive hold and answers
  // what it answers. If `change` throws, the hold is released and the
  // exception goes on to the caller (the value keeps whatever the change
  // had done so far).
  template <typename Change>
  decltype(auto) modify(Change&& change) {
    std::unique_lock hold(lock_);
    return std::forward<Change>(change)(value_);
  }

 private:
  // Declared first so it is made before the value and destroyed after it.
  mutable RWThreadLock lock_;
  Value value_;
};

}  // namespace VoradEri
