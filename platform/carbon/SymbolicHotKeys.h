#pragma once
// Stand-in for the system's symbolic hot keys: the shortcuts the system
// itself answers (Spotlight, Mission Control, screenshots ...), as the array
// of dictionaries that CopySymbolicHotKeys hands out. The table is settable
// so a test or the simulated desktop can describe any system. Safe from any
// thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/carbon/Status.h"

namespace platform::carbon {

// A property-list value as the system hands it out: booleans and numbers
// (integers or not), or text where an entry is malformed.
using PropertyValue = std::variant<bool, int64_t, double, std::string>;
using SymbolicHotKey = std::map<std::string, PropertyValue>;

inline constexpr const char* kHISymbolicHotKeyCode = "kHISymbolicHotKeyCode";
inline constexpr const char* kHISymbolicHotKeyModifiers = "kHISymbolicHotKeyModifiers";
inline constexpr const char* kHISymbolicHotKeyEnabled = "kHISymbolicHotKeyEnabled";

// Copies the current table into `outArray` (left empty when the system has
// none). Logged and injectable as Call::copySymbolicHotKeys; an injected
// status hands out no array.
OSStatus CopySymbolicHotKeys(std::optional<std::vector<SymbolicHotKey>>& outArray);

class SymbolicHotKeys {
 public:
  // A well-formed entry: the virtual key code, the Carbon modifier mask and
  // whether the user left the shortcut on.
  static SymbolicHotKey entry(uint32_t keyCode, uint32_t modifiers, bool enabled);
  // A handful of the system's usual shortcuts, some of them switched off.
  static std::vector<SymbolicHotKey> defaults();
  // Replaces the table; none stands for a system that hands out no array.
  static void set(std::optional<std::vector<SymbolicHotKey>> table);
  static void reset();  // back to defaults()
};

}  // namespace platform::carbon
