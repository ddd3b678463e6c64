#pragma once
// Stand-in for NSNotificationCenter: observers of named notifications and
// posting to them. An observer is called on the thread that posts, in the
// order observers were added; posting copies the list first, so an observer
// may add or remove observers (itself included) while it runs. Safe from any
// thread; no lock is held while an observer runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::foundation {

struct Notification {
  std::string name;
  // What the poster tells about the event, as text ("processIdentifier": "501").
  std::map<std::string, std::string> userInfo;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = uint64_t;

  // addObserverForName: every notification named `name` from any object.
  Token addObserver(std::string name, Observer observer);
  void removeObserver(Token token);
  // Calls the observers of the notification's name on this thread.
  void post(const Notification& notification);
  size_t observerCount() const;
  // Removes every observer (tests).
  void removeAllObservers();

 private:
  struct Entry {
    Token token;
    std::string name;
    std::shared_ptr<Observer> observer;
  };
  mutable std::mutex mutex_;
  Token nextToken_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace platform::foundation
