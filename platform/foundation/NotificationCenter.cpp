/*
 * Keeps observers in one list under a mutex and delivers each notification to those registered
 * under its name. Posting works on a copy of the list but checks the live one again before each
 * call.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace platform::foundation {

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
  std::lock_guard lock(mutex_);
  const Token token = nextToken_++;
  // Shared ownership lets the copy in post keep the callable alive, even if its observer is
  // removed while it runs.
  entries_.push_back({token, std::move(name), std::make_shared<Observer>(std::move(observer))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    // An observer added during this round is not in the copy and first hears the next post.
    entries = entries_;
  }
  for (const auto& entry : entries) {
    if (entry.name != notification.name) continue;
    {
      // An observer removed by an earlier one in this round is not called.
      std::lock_guard lock(mutex_);
      if (std::none_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.token == entry.token; })) {
        continue;
      }
    }
    (*entry.observer)(notification);
  }
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void NotificationCenter::removeAllObservers() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace platform::foundation
