#pragma once
// Stand-in for NSStatusBar: the system status bar that holds this
// application's status items, which it keeps until they are removed.
// Main thread only.

#include <memory>
#include <vector>

#include "platform/appkit/StatusItem.h"

namespace platform::appkit {

class StatusBar {
 public:
  // NSStatusBar.systemStatusBar.
  static StatusBar& system();

  // statusItemWithLength: a new item at the end of the bar.
  std::shared_ptr<StatusItem> statusItemWithLength(double length);
  void removeStatusItem(const std::shared_ptr<StatusItem>& item);
  // The items in the bar, oldest first.
  const std::vector<std::shared_ptr<StatusItem>>& items() const { return items_; }

  // Empties the bar (tests).
  void reset() { items_.clear(); }

 private:
  StatusBar() = default;
  std::vector<std::shared_ptr<StatusItem>> items_;
};

}  // namespace platform::appkit
