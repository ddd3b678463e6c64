#pragma once
// The two modifier vocabularies a key press is described in: the flag word
// that key events carry (the same bits as AppKit's event modifier flags) and
// the Carbon modifier mask that hot keys are registered with.

#include <cstdint>

namespace platform::carbon {

// Carbon modifier mask bits.
inline constexpr uint32_t cmdKey = 0x100;
inline constexpr uint32_t shiftKey = 0x200;
inline constexpr uint32_t alphaLock = 0x400;
inline constexpr uint32_t optionKey = 0x800;
inline constexpr uint32_t controlKey = 0x1000;

// Bits of the modifier-flag word of a key event.
namespace eventFlag {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t function = 0x800000;
}  // namespace eventFlag

}  // namespace platform::carbon
