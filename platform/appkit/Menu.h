#pragma once
// Stand-in for menus and menu items: a tree of items, each with a title, a
// key equivalent (the text of the key that chooses it, "" for none) with its
// modifier mask, and an optional submenu. The application's main menu hangs
// off the application object (mainMenu/setMainMenu).
//
// Menus belong to the main thread, as on the platform: build, change and read
// them there.
//
// An item may carry an action message and a target (held weakly); performing
// the item sends the message with the item as sender to its target, or along
// the responder chain when it has none (sendAction, Responder.h), which is how
// "terminate:" reaches the application.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Responder.h"

namespace platform::appkit {

class Menu;

class MenuItem : public Object {
 public:
  // The default modifier mask of a key equivalent is command (0x100000),
  // as on the platform.
  static constexpr uint64_t defaultKeyEquivalentModifierMask = 0x100000;

  static std::shared_ptr<MenuItem> make(std::string title, std::string keyEquivalent = "");

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string keyEquivalent) { keyEquivalent_ = std::move(keyEquivalent); }

  // Event modifier-flag bits (the same bits as a key event's flag word).
  uint64_t keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
  void setKeyEquivalentModifierMask(uint64_t mask) { keyEquivalentModifierMask_ = mask; }

  const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  void setSubmenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }
  bool hasSubmenu() const { return submenu_ != nullptr; }

  explicit MenuItem(std::string title, std::string keyEquivalent)
      : title_(std::move(title)), keyEquivalent_(std::move(keyEquivalent)) {}

  // NSMenuItem separatorItem: no title, no action; performing it does nothing.
  static std::shared_ptr<MenuItem> separatorItem();
  bool isSeparatorItem() const { return separator_; }

  const std::string& action() const { return action_; }
  void setAction(std::string selector) { action_ = std::move(selector); }
  std::shared_ptr<Responder> target() const { return target_.lock(); }
  void setTarget(const std::shared_ptr<Responder>& target) { target_ = target; }

 private:
  bool separator_ = false;
  std::string action_;
  std::weak_ptr<Responder> target_;
  std::string title_;
  std::string keyEquivalent_;
  uint64_t keyEquivalentModifierMask_ = defaultKeyEquivalentModifierMask;
  std::shared_ptr<Menu> submenu_;
};

class Menu {
 public:
  static std::shared_ptr<Menu> make(std::string title = "");

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  size_t numberOfItems() const { return items_.size(); }
  // The item at `index`, or null past the end.
  std::shared_ptr<MenuItem> itemAt(size_t index) const;

  // A null item is ignored.
  void addItem(std::shared_ptr<MenuItem> item);
  // Inserts before `index`; an index past the end appends.
  void insertItem(std::shared_ptr<MenuItem> item, size_t index);
  void removeItemAt(size_t index);
  void removeAllItems() { items_.clear(); }

  // The user chooses the item at `index` (performActionForItemAtIndex:):
  // its action goes to its target or along the responder chain. Answers
  // whether someone performed it (false for a separator or no such item).
  bool performActionForItemAtIndex(size_t index);
  // The same for the first item titled `title`.
  bool performItemWithTitle(std::string_view title);

  explicit Menu(std::string title) : title_(std::move(title)) {}

 private:
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// The application object's main menu; none until one is set.
std::shared_ptr<Menu> mainMenu();
void setMainMenu(std::shared_ptr<Menu> menu);

}  // namespace platform::appkit
