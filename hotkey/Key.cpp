/*
 * Answers lookups over the key vocabulary in both directions. The HOTKEY_KEYS list expands into a
 * constant table indexed by the enum value, which serves code, display text and case name
 * directly. The reverse lookups, from code or name to key, use hash maps built on first use, left
 * unchanged afterwards and kept for the life of the process; C++ makes that first build happen
 * once even when threads race.
 */
#include "hotkey/Key.h"

#include <array>
#include <string>
#include <unordered_map>

#include <utf8proc.h>

#include "platform/log/Fatal.h"

namespace HotKey {
namespace {

struct KeyInfo {
  Key key;
  const char* name;
  uint32_t code;
  const char* display;
};

// Rows come out in the same order as the enumerators because both expand HOTKEY_KEYS; info relies
// on that to index by key. Key::b has value 1 and finds its row, with code 11, at index 1.
constexpr KeyInfo kKeys[] = {
#define HOTKEY_KEY_INFO(name, text, code, display) {Key::name, text, code, display},
    HOTKEY_KEYS(HOTKEY_KEY_INFO)
#undef HOTKEY_KEY_INFO
};

constexpr auto kAllKeys = [] {
  std::array<Key, std::size(kKeys)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = kKeys[i].key;
  return keys;
}();

// Names beyond the case names.
constexpr std::pair<const char*, Key> kFurtherNames[] = {
    {"0", Key::zero},
    {"1", Key::one},
    {"2", Key::two},
    {"3", Key::three},
    {"4", Key::four},
    {"5", Key::five},
    {"6", Key::six},
    {"7", Key::seven},
    {"8", Key::eight},
    {"9", Key::nine},
    {".", Key::period},
    {";", Key::semicolon},
    {"/", Key::slash},
    {",", Key::comma},
    {"=", Key::equal},
    {"-", Key::minus},
    {"]", Key::rightBracket},
    {"[", Key::leftBracket},
    {"\"", Key::quote},
    {"\\", Key::backslash},
    {"`", Key::grave},
    {"\u02CB", Key::grave},
    {"\uFF40", Key::grave},
    {"\u2327", Key::keypadClear},
    {"\r", Key::return_},
    {"\u21A9\uFE0E", Key::return_},
    {"\u23CE", Key::return_},
    {"\u2B90", Key::return_},
    {"\t", Key::tab},
    {"\u21E5", Key::tab},
    {" ", Key::space},
    {"\u2423", Key::space},
    {"\u232B", Key::delete_},
    {"\u238B", Key::escape},
    {"\u2318", Key::command},
    {"\uF8FF", Key::command},
    {"\u21E7", Key::shift},
    {"\u21EA", Key::capsLock},
    {"\u2325", Key::option},
    {"\u2303", Key::control},
    {"fn", Key::function},
    {"\U0001F50A", Key::volumeUp},
    {"\U0001F509", Key::volumeDown},
    {"\U0001F507", Key::mute},
    {"?\u20DD", Key::help},
    {"\u2196", Key::home},
    {"\u21DE", Key::pageUp},
    {"\u2326", Key::forwardDelete},
    {"\u2198", Key::end},
    {"\u21DF", Key::pageDown},
    {"\u2190", Key::leftArrow},
    {"\u2192", Key::rightArrow},
    {"\u2193", Key::downArrow},
    {"\u2191", Key::upArrow},
};

const KeyInfo& info(Key key) {
  return kKeys[static_cast<size_t>(key)];
}

// Full lower-casing, as text comparison ignoring case needs it (the kelvin
// sign names k). None for text that is not valid UTF-8.
std::optional<std::string> lowercased(std::string_view text) {
  std::string result;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t offset = 0;
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  while (offset < length) {
    utf8proc_int32_t codePoint;
    utf8proc_ssize_t used = utf8proc_iterate(bytes + offset, length - offset, &codePoint);
    // Invalid input ends the whole conversion instead of being replaced, so a malformed name
    // cannot match a key by accident.
    if (used <= 0) return std::nullopt;
    offset += used;
    // The one code point whose lower case is two: capital I with dot above.
    if (codePoint == 0x130) {
      result += "i\u0307";
      continue;
    }
    // Four bytes is the longest UTF-8 form of a code point.
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t size = utf8proc_encode_char(utf8proc_tolower(codePoint), encoded);
    result.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(size));
  }
  return result;
}

const std::unordered_map<std::string, Key>& keysByLowercasedName() {
  static const auto* names = [] {
    auto* map = new std::unordered_map<std::string, Key>;
    auto add = [&](std::string_view name, Key key) {
      // Names in the tables must be valid UTF-8, since the result is dereferenced unchecked.
      auto [it, inserted] = map->emplace(*lowercased(name), key);
      // Repeating a name for the same key changes nothing; giving it to two keys is fatal as soon
      // as the map is built.
      if (!inserted && it->second != key) {
        platform::fatalError("Key name shared by two keys: " + std::string(name));
      }
    };
    for (const auto& k : kKeys) add(k.name, k.key);
    for (const auto& [name, key] : kFurtherNames) add(name, key);
    // The function keys are also named by their display texts.
    for (const auto& k : kKeys) {
      // Depends on f1 to f20 being consecutive enumerators. Adding the display texts of all keys
      // would not work: "0" belongs to both zero and keypad0 and would trip the check above.
      if (k.key >= Key::f1 && k.key <= Key::f20) add(k.display, k.key);
    }
    return map;
  }();
  return *names;
}

}  // namespace

std::span<const Key> allKeys() {
  return kAllKeys;
}

uint32_t carbonCode(Key key) {
  return info(key).code;
}

std::string_view description(Key key) {
  return info(key).display;
}

std::string_view caseName(Key key) {
  return info(key).name;
}

std::optional<Key> keyForCode(uint32_t code) {
  static const auto* byCode = [] {
    auto* map = new std::unordered_map<uint32_t, Key>;
    for (const auto& k : kKeys) map->emplace(k.code, k.key);
    return map;
  }();
  auto it = byCode->find(code);
  // Code 0 is the letter a, so an unknown code such as 10 needs the empty optional, not a zero.
  if (it == byCode->end()) return std::nullopt;
  return it->second;
}

std::optional<Key> keyNamed(std::string_view name) {
  // "RETURN" folds to "return" and finds return_; "0" finds zero, while the keypad digit needs
  // "keypad0".
  auto lower = lowercased(name);
  if (!lower) return std::nullopt;
  const auto& names = keysByLowercasedName();
  auto it = names.find(*lower);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

}  // namespace HotKey
