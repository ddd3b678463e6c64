#pragma once
// The denominator of a time signature, kept as the base-2 logarithm of the
// note value, as the time-signature meta event of a Standard MIDI File
// stores it (its second data byte).

#include <cstdint>
#include <functional>
#include <optional>

namespace VoradEri {

enum class TimeSignatureBottomValue : uint8_t {
  two = 1,
  four = 2,
  eight = 3,
  sixteen = 4,
};

constexpr uint8_t rawValue(TimeSignatureBottomValue value) {
  return static_cast<uint8_t>(value);
}

// The case of a raw value 1...4; none for any other.
constexpr std::optional<TimeSignatureBottomValue> timeSignatureBottomValueFromRawValue(
    uint8_t rawValue) {
  if (rawValue < 1 || rawValue > 4) return std::nullopt;
  return static_cast<TimeSignatureBottomValue>(rawValue);
}

}  // namespace VoradEri

template <>
struct std::hash<VoradEri::TimeSignatureBottomValue> {
  size_t operator()(VoradEri::TimeSignatureBottomValue value) const noexcept {
    return std::hash<uint8_t>{}(VoradEri::rawValue(value));
  }
};
