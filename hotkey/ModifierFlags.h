#pragma once
// Conversions between the modifier-flag word of key events (unsigned 64-bit)
// and Carbon modifier masks (unsigned 32-bit). Only command, option, control
// and shift take part; every other bit is dropped in both directions. Pure
// functions, safe on any thread.

#include <cstdint>
#include <string>

#include "platform/carbon/Modifiers.h"

namespace HotKey {

struct ModifierFlags {
  static constexpr uint64_t capsLock = platform::carbon::eventFlag::capsLock;
  static constexpr uint64_t shift = platform::carbon::eventFlag::shift;
  static constexpr uint64_t control = platform::carbon::eventFlag::control;
  static constexpr uint64_t option = platform::carbon::eventFlag::option;
  static constexpr uint64_t command = platform::carbon::eventFlag::command;
  static constexpr uint64_t function = platform::carbon::eventFlag::function;

  static uint32_t carbonMask(uint64_t flags);
  static uint64_t fromCarbonMask(uint32_t mask);
  // The glyphs of the set modifiers in the order control, option, shift,
  // command ("⌃⌥⇧⌘"); "" for none.
  static std::string description(uint64_t flags);
};

}  // namespace HotKey
