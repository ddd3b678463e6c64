#include "application/KeyCommandData.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "application/KeyCodes.h"

namespace Brindlemoor {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::int64_t kNoKey = -1;

// Characters whose upper case is more than one character (ß gives SS, as the
// platform's upper-casing does); every other one has its simple mapping.
struct ExpandingUpperCase {
  utf8proc_int32_t codePoint;
  std::string_view upper;
};
constexpr ExpandingUpperCase kExpandingUpperCases[] = {
    {0x00DF, "SS"},
    {0x0149, "\u02BCN"},
    {0x01F0, "J\u030C"},
    {0x0390, "\u0399\u0308\u0301"},
    {0x03B0, "\u03A5\u0308\u0301"},
    {0x0587, "\u0535\u0552"},
    {0x1E96, "H\u0331"},
    {0x1E97, "T\u0308"},
    {0x1E98, "W\u030A"},
    {0x1E99, "Y\u030A"},
    {0x1E9A, "A\u02BE"},
    {0xFB00, "FF"},
    {0xFB01, "FI"},
    {0xFB02, "FL"},
    {0xFB03, "FFI"},
    {0xFB04, "FFL"},
    {0xFB05, "ST"},
    {0xFB06, "ST"},
    {0xFB13, "\u0544\u0546"},
    {0xFB14, "\u0544\u0535"},
    {0xFB15, "\u0544\u053B"},
    {0xFB16, "\u054E\u0546"},
    {0xFB17, "\u0544\u053D"},
};

// Upper case, one code point at a time.
std::string upperCased(const std::string& text) {
  std::string out;
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t codePoint = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &codePoint);
    if (used <= 0) {  // not UTF-8 (cannot come from the layout): keep the byte
      out += static_cast<char>(*bytes);
      used = 1;
    } else if (auto expanding = std::find_if(
                   std::begin(kExpandingUpperCases), std::end(kExpandingUpperCases),
                   [&](const ExpandingUpperCase& entry) { return entry.codePoint == codePoint; });
               expanding != std::end(kExpandingUpperCases)) {
      out += expanding->upper;
    } else {
      utf8proc_uint8_t encoded[4];
      auto length = utf8proc_encode_char(utf8proc_toupper(codePoint), encoded);
      out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    }
    bytes += used;
    remaining -= used;
  }
  return out;
}

[[noreturn]] void fail(const std::string& why) {
  throw KeyCommandData::DecodingError(why);
}

const json& member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) fail(std::string("missing member \"") + name + "\"");
  return *it;
}

bool boolMember(const json& object, const char* name) {
  const json& value = member(object, name);
  if (!value.is_boolean()) fail(std::string("\"") + name + "\" is not a Boolean");
  return value.get<bool>();
}

// An integral JSON number within [min, max]; floats (even 3.0) are refused.
std::int64_t integerMember(const json& object, const char* name, std::int64_t min,
                           std::int64_t max) {
  const json& value = member(object, name);
  bool fits = false;
  std::int64_t result = 0;
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    fits = number <= static_cast<std::uint64_t>(max);
    result = static_cast<std::int64_t>(number);
  } else if (value.is_number_integer()) {
    result = value.get<std::int64_t>();
    fits = result >= min && result <= max;
  } else {
    fail(std::string("\"") + name + "\" is not an integer");
  }
  if (!fits) fail(std::string("\"") + name + "\" is out of range");
  return result;
}

std::int64_t keyCodeFromName(const std::string& name) {
  std::string_view digits = name;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      magnitude > max + (negative ? 1 : 0)) {
    fail("key \"" + name + "\" is not a decimal integer");
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

KeyCommandData::KeyTextMap mapMember(const json& object, const char* name) {
  const json& value = member(object, name);
  if (!value.is_object()) fail(std::string("\"") + name + "\" is not an object");
  KeyCommandData::KeyTextMap map;
  for (const auto& [key, text] : value.items()) {
    if (!text.is_string()) fail(std::string("a value of \"") + name + "\" is not a string");
    map[keyCodeFromName(key)] = text.get<std::string>();
  }
  return map;
}

ordered_json mapJSON(const KeyCommandData::KeyTextMap& map) {
  ordered_json object = ordered_json::object();
  for (const auto& [code, text] : map) object[std::to_string(code)] = text;
  return object;
}

}  // namespace

KeyCommandData::KeyCommandData(bool function, bool control, bool command, bool shift, bool option,
                               bool capsLock, std::uint32_t carbonFlags,
                               std::optional<std::string> characters, std::int64_t keyCode)
    : function(function),
      control(control),
      command(command),
      shift(shift),
      option(option),
      capsLock(capsLock),
      carbonFlags(carbonFlags),
      characters(std::move(characters)),
      keyCode(keyCode),
      functionKeys(defaultFunctionKeys()),
      specialCharacters(defaultSpecialCharacters()) {}

KeyCommandData KeyCommandData::empty() {
  return KeyCommandData(false, false, false, false, false, false, 0, std::string(), kNoKey);
}

const KeyCommandData::KeyTextMap& KeyCommandData::defaultFunctionKeys() {
  static const KeyTextMap map = {
      {36, "return"}, {64, "F17"},  {71, "⌦"},    {76, "⌅"},    {79, "F18"},  {80, "F19"},
      {90, "F20"},    {96, "F5"},   {97, "F6"},   {98, "F7"},   {99, "F3"},   {100, "F8"},
      {101, "F9"},    {103, "F11"}, {105, "F13"}, {106, "F16"}, {107, "F14"}, {109, "F10"},
      {111, "F12"},   {113, "F15"}, {115, "↖"},   {116, "↟"},   {118, "F4"},  {119, "↘"},
      {120, "F2"},    {121, "↡"},   {122, "F1"},  {123, "←"},   {124, "→"},   {125, "↓"},
      {126, "↑"},
  };
  return map;
}

const KeyCommandData::KeyTextMap& KeyCommandData::defaultSpecialCharacters() {
  static const KeyTextMap map = {{36, "↩"}, {76, "⌅"}};
  return map;
}

std::string KeyCommandData::keyCommandDescription() const {
  std::string text;
  if (control) text += "⌃";
  if (option) text += "⌥";
  if (command) text += "⌘";
  if (shift) text += "⇧";
  if (capsLock) text += "⇪";
  if (function) {
    auto it = functionKeys.find(keyCode);
    return text + (it != functionKeys.end() ? it->second : std::string("Fn"));
  }
  if (keyCode == kNoKey) return text;
  if (auto it = specialCharacters.find(keyCode); it != specialCharacters.end()) {
    return text + it->second;
  }
  // A code no key event produces has no character on any layout.
  if (keyCode < 0 || keyCode > std::numeric_limits<std::uint16_t>::max()) return text;
  if (auto character = characterForKeyCode(static_cast<std::uint16_t>(keyCode), false)) {
    text += upperCased(*character);
  }
  return text;
}

std::optional<std::uint32_t> KeyCommandData::carbonKeyCode() const {
  if (keyCode < 0 || keyCode > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(keyCode);
}

std::vector<std::uint8_t> KeyCommandData::encodeJSON() const {
  ordered_json object = {
      {"function", function},       {"control", control},
      {"command", command},         {"shift", shift},
      {"option", option},           {"capsLock", capsLock},
      {"carbonFlags", carbonFlags},
  };
  if (characters) object["characters"] = *characters;
  object["keyCode"] = keyCode;
  object["functionKeys"] = mapJSON(functionKeys);
  object["specialCharacters"] = mapJSON(specialCharacters);
  std::string text;
  try {
    text = object.dump();
  } catch (const ordered_json::exception& e) {
    throw EncodingError(e.what());
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (char c : text) {
    // The platform's encoder escapes the solidus; it can only occur in strings.
    if (c == '/') bytes.push_back('\\');
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  return bytes;
}

KeyCommandData KeyCommandData::decodeJSON(std::span<const std::uint8_t> bytes) {
  return decodeJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

KeyCommandData KeyCommandData::decodeJSON(std::string_view text) {
  json object;
  try {
    object = json::parse(text);
  } catch (const json::exception& e) {
    fail(e.what());
  }
  if (!object.is_object()) fail("not a JSON object");

  std::optional<std::string> characters;
  if (auto it = object.find("characters"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) fail("\"characters\" is not a string");
    characters = it->get<std::string>();
  }
  KeyCommandData data(boolMember(object, "function"), boolMember(object, "control"),
                      boolMember(object, "command"), boolMember(object, "shift"),
                      boolMember(object, "option"), boolMember(object, "capsLock"),
                      static_cast<std::uint32_t>(integerMember(
                          object, "carbonFlags", 0, std::numeric_limits<std::uint32_t>::max())),
                      std::move(characters),
                      integerMember(object, "keyCode", std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max()));
  data.functionKeys = mapMember(object, "functionKeys");
  data.specialCharacters = mapMember(object, "specialCharacters");
  return data;
}

}  // namespace Brindlemoor
