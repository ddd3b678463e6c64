/*
 * Keeps the status items in the order they were created, sharing their ownership with the callers.
 */
#include "platform/appkit/StatusBar.h"

#include <algorithm>

namespace platform::appkit {

StatusBar& StatusBar::system() {
  // Never deleted, so the bar outlives static destruction at exit.
  static auto* bar = new StatusBar;
  return *bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(double length) {
  auto item = std::make_shared<StatusItem>(length);
  items_.push_back(item);
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  std::erase(items_, item);
}

}  // namespace platform::appkit
