#pragma once
// A platform accessibility observer (AXObserverRef): it watches one process
// and delivers the notifications that process posts, through a run-loop
// source, to one callback.
//
// Delivery runs on whichever run loop holds the source, in a turn of a mode
// the source was added in. Once the last reference to the observer is gone its
// source is invalidated and nothing more is delivered, even work already
// signalled. Create and subscribe with the functions of Accessibility.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ax/Element.h"
#include "platform/ax/Value.h"
#include "platform/dispatch/RunLoop.h"

namespace platform::ax {

class Observer;
using ObserverRef = std::shared_ptr<Observer>;

// (observer, element, notification name, the context given when subscribing)
using ObserverCallback = std::function<void(const ObserverRef& observer, const Element& element,
                                            const std::string& notification, void* refcon)>;
// The same with the info dictionary the posting process attached, if any.
using ObserverInfoCallback = std::function<void(
    const ObserverRef& observer, const Element& element, const std::string& notification,
    const std::optional<Dictionary>& info, void* refcon)>;

class Observer : public std::enable_shared_from_this<Observer> {
 public:
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  int32_t pid() const { return pid_; }
  uint64_t id() const { return id_; }
  bool hasInfoCallback() const { return static_cast<bool>(infoCallback_); }
  // The source to add to a run loop (AXObserverGetRunLoopSource).
  const std::shared_ptr<dispatch::RunLoopSource>& runLoopSource() const { return source_; }

 private:
  friend struct ObserverAccess;
  Observer(uint64_t id, int32_t pid, ObserverCallback callback, ObserverInfoCallback infoCallback);
  void deliver(const Element& element, const std::string& notification,
               const std::optional<Dictionary>& info, void* refcon);

  uint64_t id_;
  int32_t pid_;
  ObserverCallback callback_;
  ObserverInfoCallback infoCallback_;
  std::shared_ptr<dispatch::RunLoopSource> source_;
};

}  // namespace platform::ax
