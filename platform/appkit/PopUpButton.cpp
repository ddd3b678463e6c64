/*
 * Maintains a list of unique titles and a selection that is either -1 or a valid index. Edits and
 * programmatic selection send no action; only the chooseItem calls do.
 */
#include "platform/appkit/PopUpButton.h"

#include <algorithm>

namespace platform::appkit {

void PopUpButton::removeAllItems() {
  titles_.clear();
  selected_ = -1;
}

void PopUpButton::addItemWithTitle(std::string title) {
  auto old = std::find(titles_.begin(), titles_.end(), title);
  if (old != titles_.end()) {
    const long index = old - titles_.begin();
    titles_.erase(old);
    // The selection follows its item: with A, B, C and C selected at 2, adding A again gives B, C,
    // A and selects 1. If the moved item was itself selected, the selection falls to the first
    // item below.
    if (selected_ == index)
      selected_ = -1;
    else if (selected_ > index)
      --selected_;
  }
  titles_.push_back(std::move(title));
  if (selected_ < 0) selected_ = 0;
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
  for (const auto& t : titles) addItemWithTitle(t);
}

std::optional<std::string> PopUpButton::titleOfSelectedItem() const {
  if (selected_ < 0) return std::nullopt;
  return titles_[static_cast<size_t>(selected_)];
}

void PopUpButton::selectItemAtIndex(long index) {
  selected_ = index >= 0 && static_cast<size_t>(index) < titles_.size() ? index : -1;
}

void PopUpButton::selectItemWithTitle(std::string_view title) {
  auto it = std::find(titles_.begin(), titles_.end(), title);
  if (it != titles_.end()) selected_ = it - titles_.begin();
}

bool PopUpButton::chooseItem(size_t index) {
  if (!isEnabled() || index >= titles_.size()) return false;
  // The action may drop the last outside reference to this button, so one is held until it
  // returns.
  auto keepAlive = sharedAs<PopUpButton>();
  selected_ = static_cast<long>(index);
  sendAction();
  return true;
}

bool PopUpButton::chooseItemWithTitle(std::string_view title) {
  auto it = std::find(titles_.begin(), titles_.end(), title);
  return it != titles_.end() && chooseItem(static_cast<size_t>(it - titles_.begin()));
}

}  // namespace platform::appkit
