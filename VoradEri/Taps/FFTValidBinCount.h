#pragma once
// The bin counts an FFT tap can be asked for: powers of two from 2 to 8192,
// each case's raw value being its count.

#include <array>
#include <cstddef>
#include <optional>

namespace VoradEri {

enum class FFTValidBinCount : int {
  two,
  four,
  eight,
  sixteen,
  thirtyTwo,
  sixtyFour,
  oneHundredTwentyEight,
  twoHundredFiftySix,
  fiveHundredAndTwelve,
  oneThousandAndTwentyFour,
  twoThousandAndFortyEight,
  fourThousandAndNintySix,
  eightThousandOneHundredAndNintyTwo,
};

inline constexpr std::size_t fftValidBinCountCases = 13;

// 2^(case index + 1).
constexpr double rawValue(FFTValidBinCount count) {
  return static_cast<double>(1u << (static_cast<int>(count) + 1));
}
// The case whose raw value is exactly `rawValue`; none for any other number.
std::optional<FFTValidBinCount> fftValidBinCountFromRawValue(double rawValue);

}  // namespace VoradEri
