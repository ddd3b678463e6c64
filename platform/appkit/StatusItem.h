#pragma once
// Stand-in for NSStatusItem: one item of the system status bar, with its
// length, its button (which shows a named image) and its menu. Clicking the
// item opens its menu; the user then chooses an item of it. Main thread only.

#include <memory>

#include "platform/appkit/Button.h"
#include "platform/appkit/Menu.h"

namespace platform::appkit {

// NSVariableStatusItemLength, NSSquareStatusItemLength.
inline constexpr double variableStatusItemLength = -1;
inline constexpr double squareStatusItemLength = -2;

class StatusItem : public Object {
 public:
  explicit StatusItem(double length)
      : length_(length), button_(std::make_shared<Button>(Rect{{0, 0}, {22, 22}})) {}

  double length() const { return length_; }
  // The button in the menu bar; always present here.
  std::shared_ptr<Button> button() const { return button_; }

  std::shared_ptr<Menu> menu() const { return menu_; }
  void setMenu(std::shared_ptr<Menu> menu) { menu_ = std::move(menu); }

  // The user clicks the item: its menu opens (answered; null without one).
  std::shared_ptr<Menu> click() const { return menu_; }

 private:
  double length_;
  std::shared_ptr<Button> button_;
  std::shared_ptr<Menu> menu_;
};

}  // namespace platform::appkit
