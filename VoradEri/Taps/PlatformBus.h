#pragma once
// The platform numbers buses with unsigned 32-bit integers; the library's
// buses are signed 64-bit. A bus outside the platform's range names no bus.

#include <cstdint>
#include <limits>
#include <optional>

namespace VoradEri {

inline std::optional<uint32_t> platformBus(int64_t bus) {
  if (bus < 0 || bus > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(bus);
}

}  // namespace VoradEri
