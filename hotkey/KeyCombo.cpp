/*
 * Converts key combinations between a key with event modifier flags, the Carbon code and mask that
 * a KeyCombo stores, and dictionaries, and gathers the combinations taken by the system, the main
 * menu and a fixed table. Only the Carbon fields are stored, so the key, the event flags and the
 * text are derived again on each call. Masks made from event flags pass through ModifierFlags and
 * keep four modifiers at most, while masks read from a dictionary or the system are stored as they
 * come.
 */
#include "hotkey/KeyCombo.h"

#include <cmath>
#include <limits>
#include <set>

#include "hotkey/ModifierFlags.h"
#include "platform/appkit/Menu.h"
#include "platform/carbon/SymbolicHotKeys.h"

namespace HotKey {
namespace {

using platform::carbon::cmdKey;
using platform::carbon::controlKey;
using platform::carbon::optionKey;
using platform::carbon::shiftKey;

// A property-list number read as an unsigned 32-bit value, the way the
// platform's number objects answer it (integers wrap); none for what is no
// number or a number with no 32-bit reading.
std::optional<uint32_t> numberAsUInt32(const platform::carbon::PropertyValue& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b ? 1u : 0u;
  // Keeps the low 32 bits: -1 becomes 4294967295 and 4294967296 becomes 0.
  if (auto* i = std::get_if<int64_t>(&value)) return static_cast<uint32_t>(*i);
  if (auto* d = std::get_if<double>(&value)) {
    // Converting a double outside the int64_t range is undefined, so the bounds sit just inside it
    // (about ±9.22e18); NaN and the infinities are refused first.
    if (!std::isfinite(*d) || *d <= -9.2e18 || *d >= 9.2e18) return std::nullopt;
    // The fraction is cut towards zero before the wrap, so -1.5 becomes -1 and then 4294967295.
    return static_cast<uint32_t>(static_cast<int64_t>(*d));
  }
  return std::nullopt;
}

// A nonzero number of any kind counts as true, NaN included because it compares unequal to 0; a
// string is false.
bool numberIsTrue(const platform::carbon::PropertyValue& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b;
  if (auto* i = std::get_if<int64_t>(&value)) return *i != 0;
  if (auto* d = std::get_if<double>(&value)) return *d != 0;
  return false;
}

std::optional<uint32_t> integerInUInt32Range(const KeyCombo::Dictionary& dictionary,
                                             const std::string& key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) return std::nullopt;
  // Stricter than numberAsUInt32: a bool or a double is refused even when its value is whole, and
  // nothing wraps.
  auto* integer = std::get_if<int64_t>(&it->second);
  if (!integer || *integer < 0 || *integer > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(*integer);
}

// Walks depth first, adding an item's own combination before those of its submenu. `open` holds
// just the menus on the path from the root to this one.
void appendMenuCombos(const platform::appkit::Menu& menu,
                      std::set<const platform::appkit::Menu*>& open,
                      std::vector<KeyCombo>& combos) {
  // A menu that is its own ancestor would otherwise be walked for ever.
  if (!open.insert(&menu).second) return;
  for (const auto& item : menu.items()) {
    // An item whose key equivalent names no key adds nothing, but its submenu is still walked.
    if (auto key = keyNamed(item->keyEquivalent())) {
      combos.emplace_back(carbonCode(*key),
                          ModifierFlags::carbonMask(item->keyEquivalentModifierMask()));
    }
    if (item->submenu()) appendMenuCombos(*item->submenu(), open, combos);
  }
  // Leaving the path again lets a submenu that hangs from two items be walked both times; only a
  // cycle is cut short.
  open.erase(&menu);
}

}  // namespace

KeyCombo::KeyCombo(Key key, uint64_t modifierFlags)
    : carbonKeyCode(carbonCode(key)), carbonModifiers(ModifierFlags::carbonMask(modifierFlags)) {}

std::optional<Key> KeyCombo::key() const {
  return keyForCode(carbonKeyCode);
}

void KeyCombo::setKey(std::optional<Key> key) {
  carbonKeyCode = key ? carbonCode(*key) : 0;
}

uint64_t KeyCombo::modifierFlags() const {
  return ModifierFlags::fromCarbonMask(carbonModifiers);
}

void KeyCombo::setModifierFlags(uint64_t flags) {
  // Replaces the whole mask, so bits outside the four modifiers that the old mask carried are gone
  // afterwards.
  carbonModifiers = ModifierFlags::carbonMask(flags);
}

std::string KeyCombo::description() const {
  std::string text = ModifierFlags::description(modifierFlags());
  if (auto k = key()) text += HotKey::description(*k);
  return text;
}

KeyCombo::Dictionary KeyCombo::asDictionary() const {
  // int64_t holds every uint32_t value without a sign change, so fromDictionary accepts this
  // result and gives back an equal combination.
  return {{"keyCode", int64_t(carbonKeyCode)}, {"modifiers", int64_t(carbonModifiers)}};
}

std::optional<KeyCombo> KeyCombo::fromDictionary(const Dictionary& dictionary) {
  auto code = integerInUInt32Range(dictionary, "keyCode");
  auto modifiers = integerInUInt32Range(dictionary, "modifiers");
  if (!code || !modifiers) return std::nullopt;
  return KeyCombo(*code, *modifiers);
}

std::vector<KeyCombo> KeyCombo::reservedSystemCombos() {
  namespace carbon = platform::carbon;
  std::optional<std::vector<carbon::SymbolicHotKey>> entries;
  if (carbon::CopySymbolicHotKeys(entries) != carbon::noErr || !entries) return {};
  std::vector<KeyCombo> combos;
  for (const auto& entry : *entries) {
    auto enabled = entry.find(carbon::kHISymbolicHotKeyEnabled);
    auto code = entry.find(carbon::kHISymbolicHotKeyCode);
    auto modifiers = entry.find(carbon::kHISymbolicHotKeyModifiers);
    // An entry lacking one of the three values is passed over without giving up the rest of the
    // list.
    if (enabled == entry.end() || code == entry.end() || modifiers == entry.end()) continue;
    auto codeValue = numberAsUInt32(code->second);
    auto modifiersValue = numberAsUInt32(modifiers->second);
    if (!numberIsTrue(enabled->second) || !codeValue || !modifiersValue) continue;
    // The mask is not filtered, so extra bits still count in operator==, although description()
    // doesn't show them.
    combos.emplace_back(*codeValue, *modifiersValue);
  }
  return combos;
}

std::vector<KeyCombo> KeyCombo::menuShortcutCombos() {
  std::vector<KeyCombo> combos;
  if (auto menu = platform::appkit::mainMenu()) {
    std::set<const platform::appkit::Menu*> open;
    appendMenuCombos(*menu, open, combos);
  }
  return combos;
}

std::vector<KeyCombo> KeyCombo::standardShortcutCombos() {
  constexpr uint32_t cmd = cmdKey, shiftCmd = shiftKey | cmdKey, optCmd = optionKey | cmdKey,
                     optShiftCmd = optionKey | shiftKey | cmdKey, ctrlCmd = controlKey | cmdKey;
  const std::pair<uint32_t, Key> shortcuts[] = {
      {cmd, Key::comma},
      {cmd, Key::h},
      {optCmd, Key::h},
      {cmd, Key::q},
      {cmd, Key::n},
      {cmd, Key::o},
      {cmd, Key::w},
      {cmd, Key::s},
      {shiftCmd, Key::s},
      {cmd, Key::r},
      {shiftCmd, Key::p},
      {cmd, Key::p},
      {cmd, Key::z},
      {shiftCmd, Key::z},
      {cmd, Key::x},
      {cmd, Key::c},
      {cmd, Key::v},
      {optShiftCmd, Key::v},
      {cmd, Key::a},
      {cmd, Key::f},
      {optCmd, Key::f},
      {cmd, Key::g},
      {shiftCmd, Key::g},
      {cmd, Key::e},
      {cmd, Key::j},
      {shiftCmd, Key::semicolon},
      {cmd, Key::semicolon},
      {cmd, Key::t},
      {cmd, Key::b},
      {cmd, Key::i},
      {cmd, Key::u},
      {shiftCmd, Key::equal},
      {cmd, Key::minus},
      {shiftCmd, Key::c},
      {optCmd, Key::c},
      {optCmd, Key::v},
      {shiftCmd, Key::leftBracket},
      {shiftCmd, Key::backslash},
      {shiftCmd, Key::rightBracket},
      {ctrlCmd, Key::c},
      {ctrlCmd, Key::v},
      {optCmd, Key::t},
      {ctrlCmd, Key::s},
      {ctrlCmd, Key::f},
      {cmd, Key::m},
      {shiftCmd, Key::slash},
  };
  std::vector<KeyCombo> combos;
  // The table's masks are already Carbon masks, so the key is turned into its code here to pick
  // the constructor that stores both as given. The one taking a Key would read the mask as event
  // flags and convert it again.
  for (auto [mask, key] : shortcuts) combos.emplace_back(carbonCode(key), mask);
  return combos;
}

}  // namespace HotKey
