/*
 * Translates modifiers between event flags and Carbon masks, and spells them as glyphs, by walking
 * one table in every function. A row added there therefore takes effect in both conversions and in
 * the text alike.
 */
#include "hotkey/ModifierFlags.h"

#include <array>

namespace HotKey {
namespace {

struct Modifier {
  uint64_t flag;
  uint32_t carbon;
  const char* glyph;
};

// In the order the glyphs are written.
constexpr std::array<Modifier, 4> kModifiers{{
    {ModifierFlags::control, platform::carbon::controlKey, "\u2303"},
    {ModifierFlags::option, platform::carbon::optionKey, "\u2325"},
    {ModifierFlags::shift, platform::carbon::shiftKey, "\u21E7"},
    {ModifierFlags::command, platform::carbon::cmdKey, "\u2318"},
}};

}  // namespace

uint32_t ModifierFlags::carbonMask(uint64_t flags) {
  uint32_t mask = 0;
  for (const auto& m : kModifiers) {
    if (flags & m.flag) mask |= m.carbon;
  }
  return mask;
}

uint64_t ModifierFlags::fromCarbonMask(uint32_t mask) {
  uint64_t flags = 0;
  for (const auto& m : kModifiers) {
    // For example, 0x300 holds 0x200 and 0x100, giving the shift and command flags.
    if (mask & m.carbon) flags |= m.flag;
  }
  return flags;
}

std::string ModifierFlags::description(uint64_t flags) {
  std::string text;
  for (const auto& m : kModifiers) {
    if (flags & m.flag) text += m.glyph;
  }
  return text;
}

}  // namespace HotKey
