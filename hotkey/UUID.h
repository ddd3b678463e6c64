#pragma once
// A 128-bit universally unique identifier (random, version 4).

#include <array>
#include <cstdint>
#include <string>

namespace HotKey {

struct UUID {
  std::array<uint8_t, 16> bytes{};

  // A fresh random identifier. Any thread.
  static UUID random();
  // Upper-case hexadecimal in the 8-4-4-4-12 form.
  std::string uuidString() const;
  bool operator==(const UUID&) const = default;
};

}  // namespace HotKey
