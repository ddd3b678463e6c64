/*
 * Builds and edits menus and turns a user's choice of an item into an action message. Choosing by
 * title finds the index and then goes through performActionForItemAtIndex, so both ways apply the
 * same checks.
 */
#include "platform/appkit/Menu.h"

namespace platform::appkit {
namespace {

std::shared_ptr<Menu>& mainMenuSlot() {
  static auto* slot = new std::shared_ptr<Menu>;  // lives for the process
  return *slot;
}

}  // namespace

std::shared_ptr<MenuItem> MenuItem::make(std::string title, std::string keyEquivalent) {
  return std::make_shared<MenuItem>(std::move(title), std::move(keyEquivalent));
}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  auto item = make("");
  item->separator_ = true;
  return item;
}

bool Menu::performActionForItemAtIndex(size_t index) {
  // Holds its own reference, so the item outlives the action even if that action removes it from
  // the menu.
  auto item = itemAt(index);
  if (!item || item->isSeparatorItem() || item->action().empty()) return false;
  return sendAction(item->action(), item->target(), item.get());
}

// Searches this menu only, not submenus. The first match decides the answer: if nobody performs
// it, a later item with the same title is not tried.
bool Menu::performItemWithTitle(std::string_view title) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->isSeparatorItem() && items_[i]->title() == title)
      return performActionForItemAtIndex(i);
  }
  return false;
}

std::shared_ptr<Menu> Menu::make(std::string title) {
  return std::make_shared<Menu>(std::move(title));
}

std::shared_ptr<MenuItem> Menu::itemAt(size_t index) const {
  return index < items_.size() ? items_[index] : nullptr;
}

void Menu::addItem(std::shared_ptr<MenuItem> item) {
  if (item) items_.push_back(std::move(item));
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, size_t index) {
  if (!item) return;
  // With 3 items, index 9 becomes 3, the end position; inserting beyond end() would be undefined.
  if (index > items_.size()) index = items_.size();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void Menu::removeItemAt(size_t index) {
  if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::shared_ptr<Menu> mainMenu() {
  return mainMenuSlot();
}

void setMainMenu(std::shared_ptr<Menu> menu) {
  mainMenuSlot() = std::move(menu);
}

}  // namespace platform::appkit
