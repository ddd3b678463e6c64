/*
 * Builds observers, passes notifications to their callback and cleans up after them. Destroying an
 * observer first cuts off its run-loop source, then takes the store's lock to drop its
 * registrations.
 */
#include "platform/ax/Observer.h"

#include "platform/ax/StoreState.h"

namespace platform::ax {

ObserverRef ObserverAccess::make(uint64_t id, int32_t pid, ObserverCallback callback,
                                 ObserverInfoCallback infoCallback) {
  // std::make_shared cannot reach the private constructor. Shared ownership from the start is what
  // lets deliver call shared_from_this.
  return ObserverRef(new Observer(id, pid, std::move(callback), std::move(infoCallback)));
}

Observer::Observer(uint64_t id, int32_t pid, ObserverCallback callback,
                   ObserverInfoCallback infoCallback)
    : id_(id),
      pid_(pid),
      callback_(std::move(callback)),
      infoCallback_(std::move(infoCallback)),
      source_(std::make_shared<dispatch::RunLoopSource>()) {}

Observer::~Observer() {
  // Work already signalled must not reach a callback whose owner is gone.
  source_->invalidate();
  auto& s = detail::state();
  std::lock_guard lock(s.mutex);
  // Matched by id, because weak references to this observer have already expired by now.
  std::erase_if(s.registrations,
                [this](const detail::Registration& r) { return r.observerId == id_; });
}

void Observer::deliver(const Element& element, const std::string& notification,
                       const std::optional<Dictionary>& info, void* refcon) {
  auto self = shared_from_this();
  // With both callbacks set only the info one runs, so a notification is handed over once.
  if (infoCallback_) {
    infoCallback_(self, element, notification, info, refcon);
  } else if (callback_) {
    callback_(self, element, notification, refcon);
  }
}

}  // namespace platform::ax
