/*
 * Looks for an exact match among the cases: 512 gives index 8, while 500 gives none.
 */
#include "VoradEri/Taps/FFTValidBinCount.h"

namespace VoradEri {

std::optional<FFTValidBinCount> fftValidBinCountFromRawValue(double value) {
  for (std::size_t index = 0; index < fftValidBinCountCases; ++index) {
    const auto count = static_cast<FFTValidBinCount>(index);
    if (rawValue(count) == value) return count;
  }
  return std::nullopt;
}

}  // namespace VoradEri
