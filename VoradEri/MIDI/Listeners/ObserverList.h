#pragma once
// The observer list of the MIDI timing listeners: insertion order, duplicates
// allowed, removal by identity. It is safe to use from several threads, and
// observers are called on a snapshot with no lock held, so an observer may add
// or remove observers while it is being told.
//
// An entry normally keeps its observer alive. A listener that observes another
// listener it holds itself joins without owning (`addUnowned`), so that the two
// do not keep each other alive; such an entry is skipped once its observer has
// gone.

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
    Entries live;
    live.reserve(entries_.size());
    for (const auto& e : entries_) {
      if (auto observer = e.observer()) live.push_back(std::move(observer));
    }
    return live;
  }
  // An observer that stood in the list without being owned stays so, so that
  // writing back what entries() gave does not make a listener own its owner.
  void set(Entries entries) {
    std::lock_guard lock(mutex_);
    std::vector<Entry> fresh;
    for (auto& observer : entries) {
      const bool unowned = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return !e.owned && e.identity == observer.get();
      });
      fresh.push_back(unowned ? Entry::unowned(observer) : Entry::owning(std::move(observer)));
    }
    entries_ = std::move(fresh);
  }
  // Answers the new count.
  size_t add(std::shared_ptr<Observer> observer) {
    std::lock_guard lock(mutex_);
    dropGone();
    entries_.push_back(Entry::owning(std::move(observer)));
    return entries_.size();
  }
  // Appends `observer` without keeping it alive; answers the new count.
  size_t addUnowned(const std::shared_ptr<Observer>& observer) {
    std::lock_guard lock(mutex_);
    dropGone();
    entries_.push_back(Entry::unowned(observer));
    return entries_.size();
  }
  // Removes every entry that is `observer`; answers the count left.
  size_t remove(const Observer* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.identity == observer; });
    dropGone();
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
  struct Entry {
    std::shared_ptr<Observer> owned;
    std::weak_ptr<Observer> unownedRef;
    const Observer* identity = nullptr;

    static Entry owning(std::shared_ptr<Observer> observer) {
      const Observer* identity = observer.get();
      return {std::move(observer), {}, identity};
    }
    static Entry unowned(const std::shared_ptr<Observer>& observer) {
      return {nullptr, observer, observer.get()};
    }
    std::shared_ptr<Observer> observer() const { return owned ? owned : unownedRef.lock(); }
    bool gone() const { return !owned && unownedRef.expired(); }
  };

  void dropGone() {
    std::erase_if(entries_, [](const Entry& e) { return e.gone(); });
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace VoradEri
