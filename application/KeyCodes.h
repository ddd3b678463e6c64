#pragma once
// What the keys of the current keyboard layout type, and the maps from a typed
// character back to its virtual key code.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Brindlemoor {

// The text (UTF-8) that `keyCode` types on the current keyboard layout, without
// or with shift; a key that types nothing gives the empty text. None, with a
// line in the system log, when the current layout has no key-translation data
// ("Could not get keyboard layout data") or the translation fails ("Code:
// 0x%04X  Status: %+i"). The layout is looked up anew on every call. Any thread.
std::optional<std::string> characterForKeyCode(std::uint16_t keyCode, bool shift);

// Built once by the shell at start-up; the layout in force then decides the
// contents. Immutable afterwards, so it may be read from any thread.
class KeyCodes {
 public:
  // Translates the key codes 0...50 without and with shift.
  KeyCodes();

  // The text each key code 0...50 types without modifiers → that key code
  // (the higher code when two type the same text).
  const std::map<std::string, std::uint16_t>& keyCodes() const { return keyCodes_; }
  // The same with shift; the space bar (49) is left out.
  const std::map<std::string, std::uint16_t>& keyCodesShift() const { return keyCodesShift_; }

 private:
  std::map<std::string, std::uint16_t> keyCodes_;
  std::map<std::string, std::uint16_t> keyCodesShift_;
};

}  // namespace Brindlemoor
