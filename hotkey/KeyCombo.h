#pragma once
// A key combination as the Carbon event manager registers it: a virtual key
// code and a Carbon modifier mask (cmdKey 0x100, shiftKey 0x200, optionKey
// 0x800, controlKey 0x1000; other bits are carried unchanged). A value,
// compared by both fields.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hotkey/Key.h"

namespace HotKey {

struct KeyCombo {
  // A dictionary value: what a property list or JSON document can hold.
  using Value = std::variant<bool, int64_t, double, std::string>;
  using Dictionary = std::map<std::string, Value>;

  uint32_t carbonKeyCode = 0;
  uint32_t carbonModifiers = 0;

  constexpr KeyCombo(uint32_t carbonKeyCode, uint32_t carbonModifiers)
      : carbonKeyCode(carbonKeyCode), carbonModifiers(carbonModifiers) {}
  // The key's code and the Carbon mask of the event modifier flags.
  KeyCombo(Key key, uint64_t modifierFlags);

  // The key of the code, if any key has it.
  std::optional<Key> key() const;
  // The key's code, or 0 for none.
  void setKey(std::optional<Key> key);

  uint64_t modifierFlags() const;
  void setModifierFlags(uint64_t flags);

  // The modifier glyphs followed by the key's display text, when the code has a key.
  std::string description() const;

  // {"keyCode": code, "modifiers": mask}, both integers.
  Dictionary asDictionary() const;
  // The combination of a dictionary holding both integers, each within
  // 0...4294967295; none otherwise.
  static std::optional<KeyCombo> fromDictionary(const Dictionary& dictionary);

  // The system's enabled symbolic hot keys; empty when the system gives none.
  static std::vector<KeyCombo> reservedSystemCombos();
  // The key equivalents of the application's main menu and its submenus, in
  // menu order; empty without a main menu. Main thread.
  static std::vector<KeyCombo> menuShortcutCombos();
  // Forty-six shortcuts common to most applications' menus.
  static std::vector<KeyCombo> standardShortcutCombos();

  bool operator==(const KeyCombo&) const = default;
};

}  // namespace HotKey
