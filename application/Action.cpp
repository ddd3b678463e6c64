/*
 * Guards an action's hot key and texts with one mutex, held just long enough to copy or replace a
 * field. Two getter calls in a row are therefore not one snapshot, as a setter may run in between.
 */
#include "application/Action.h"

namespace Brindlemoor {

Action::Action(ActionTarget target, std::shared_ptr<HotKey::HotKey> hotKey, std::string description,
               std::string defaultsKey, double value_1, double value_2)
    : target_(target),
      value_1_(value_1),
      value_2_(value_2),
      hotKey_(std::move(hotKey)),
      description_(std::move(description)),
      defaultsKey_(std::move(defaultsKey)) {}

// The returned pointer keeps the hot key alive even if setHotKey replaces it meanwhile.
std::shared_ptr<HotKey::HotKey> Action::hotKey() const {
  std::lock_guard lock(mutex_);
  return hotKey_;
}

void Action::setHotKey(std::shared_ptr<HotKey::HotKey> hotKey) {
  std::shared_ptr<HotKey::HotKey> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(hotKey_, std::move(hotKey));
  }
  // `old` is released here, outside the lock: ending a hot key unregisters it.
}

std::string Action::description() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void Action::setDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}

std::string Action::defaultsKey() const {
  std::lock_guard lock(mutex_);
  return defaultsKey_;
}

void Action::setDefaultsKey(std::string defaultsKey) {
  std::lock_guard lock(mutex_);
  defaultsKey_ = std::move(defaultsKey);
}

// Uses find rather than indexing, so a missing target adds no entry. An entry holding a null
// pointer looks the same as no entry.
ActionPtr lookupAction(ActionTarget target, const ActionTable& actions) {
  auto it = actions.find(target);
  return it == actions.end() ? nullptr : it->second;
}

}  // namespace Brindlemoor
