#pragma once
// A bar's numerator and denominator; 4/4 unless told otherwise. A plain value.

#include <cstdint>
#include <string>
#include <utility>

#include "VoradEri/Sequencing/TimeSignatureBottomValue.h"

namespace VoradEri {

struct TimeSignature {
  uint8_t topValue = 4;
  TimeSignatureBottomValue bottomValue = TimeSignatureBottomValue::four;

  TimeSignature() = default;
  TimeSignature(uint8_t topValue, TimeSignatureBottomValue bottomValue)
      : topValue(topValue), bottomValue(bottomValue) {}

  // (numerator, denominator), for example (6, 8).
  std::pair<int, int> numeratorAndDenominator() const;
  // "6/8".
  std::string description() const;

  bool operator==(const TimeSignature&) const = default;
};

}  // namespace VoradEri
