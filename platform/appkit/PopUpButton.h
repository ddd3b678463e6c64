#pragma once
// Stand-in for NSPopUpButton: a list of item titles with one selected item.
// As on the platform, adding an item whose title is already listed moves it
// to the end instead of listing it twice, and the first item added to an
// empty list becomes the selected one. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Control.h"

namespace platform::appkit {

class PopUpButton : public Control {
 public:
  using Control::Control;

  const std::vector<std::string>& itemTitles() const { return titles_; }
  size_t numberOfItems() const { return titles_.size(); }

  void removeAllItems();
  void addItemWithTitle(std::string title);
  void addItemsWithTitles(const std::vector<std::string>& titles);

  // -1 when nothing is selected.
  long indexOfSelectedItem() const { return selected_; }
  // The selected item's title; none when nothing is selected.
  std::optional<std::string> titleOfSelectedItem() const;
  // An index out of range selects nothing.
  void selectItemAtIndex(long index);
  // Selects the item with `title`; without one the selection stays.
  void selectItemWithTitle(std::string_view title);

  // The user chooses the item at `index`: nothing when the button is disabled
  // or there is no such item; otherwise it is selected and the action sent.
  bool chooseItem(size_t index);
  // The same, by title.
  bool chooseItemWithTitle(std::string_view title);

 private:
  std::vector<std::string> titles_;
  long selected_ = -1;
};

}  // namespace platform::appkit
