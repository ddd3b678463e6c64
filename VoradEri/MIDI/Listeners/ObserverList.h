#pragma once
// The observer list of the MIDI timing listeners: insertion order, duplicates
// allowed, removal by identity. It is safe to use from several threads, and
// observers are called on a snapshot with no lock held, so an observer may add
// or remove observers while it is being told.

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace VoradEri {

template <typename Observer>
class ObserverList {
 public:
  using Entries = std::vector<std::shared_ptr<Observer>>;

  Entries entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void set(Entries entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
  }
  // Answers the new count.
  size_t add(std::shared_ptr<Observer> observer) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(observer));
    return entries_.size();
  }
  // Removes every entry that is `observer`; answers the count left.
  size_t remove(const Observer* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.get() == observer; });
    return entries_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  template <typename Call>
  void notify(Call&& call) const {
    for (const auto& observer : entries()) call(*observer);
  }

 private:
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace VoradEri
