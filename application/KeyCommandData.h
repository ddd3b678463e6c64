#pragma once
// A key command: the key press a user assigned to an action, as stored in the
// user-defaults store (the UTF-8 bytes of one compact JSON object) and as shown
// on its key-command button.
//
// Stored form, members in this order:
//   "function", "control", "command", "shift", "option", "capsLock"  Booleans
//   "carbonFlags"        integer 0...4294967295
//   "characters"         string; written only when present (null reads as none)
//   "keyCode"            signed 64-bit integer; -1 = no key command
//   "functionKeys", "specialCharacters"
//                        objects from decimal key codes to display texts
// Reading accepts the members in any order and ignores unknown ones; every
// member but "characters" is required, with exactly its JSON type.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brindlemoor {

class KeyCommandData {
 public:
  using KeyTextMap = std::map<std::int64_t, std::string>;

  struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Fills `functionKeys` and `specialCharacters` with the defaults below.
  KeyCommandData(bool function, bool control, bool command, bool shift, bool option, bool capsLock,
                 std::uint32_t carbonFlags, std::optional<std::string> characters,
                 std::int64_t keyCode);

  // The empty key command: no modifiers, carbonFlags 0, characters "" and
  // keyCode -1 (what clearing a key command stores).
  static KeyCommandData empty();

  // Display names of the function and navigation keys (31 entries) and the
  // glyphs of return and enter without the function flag (2 entries).
  static const KeyTextMap& defaultFunctionKeys();
  static const KeyTextMap& defaultSpecialCharacters();

  bool function;
  bool control;
  bool command;
  bool shift;
  bool option;
  bool capsLock;
  std::uint32_t carbonFlags;              // Carbon modifier mask of the same press
  std::optional<std::string> characters;  // stored and read back, never shown
  std::int64_t keyCode;                   // virtual key code; -1 = none
  KeyTextMap functionKeys;
  KeyTextMap specialCharacters;

  // The display text: the modifier glyphs ⌃ ⌥ ⌘ ⇧ ⇪ in that order, then the
  // key: with the function flag its functionKeys entry or "Fn"; otherwise
  // nothing for keyCode -1, its specialCharacters entry, or what the key types
  // on the current keyboard layout without shift, upper-cased (nothing when
  // the layout gives nothing, or for a key code outside 0...65535).
  std::string keyCommandDescription() const;

  // The key code as a hot key takes it: none for -1 and for any code outside
  // 0...4294967295, which no key event produces and no hot key can carry.
  std::optional<std::uint32_t> carbonKeyCode() const;

  // The stored form as the platform's JSON encoder writes it with default
  // settings: compact, non-ASCII as UTF-8, "/" escaped as "\/". Throws
  // EncodingError when a text is not valid UTF-8.
  std::vector<std::uint8_t> encodeJSON() const;
  // Reads the stored form; throws DecodingError when it is not one.
  static KeyCommandData decodeJSON(std::span<const std::uint8_t> bytes);
  static KeyCommandData decodeJSON(std::string_view text);

  bool operator==(const KeyCommandData&) const = default;
};

}  // namespace Brindlemoor
