#pragma once
// How many harmonics of a fundamental fit below 22050 Hz: a fundamental below
// `upperFrequency` can carry `harmonicCount` harmonics.

#include <cstddef>
#include <vector>

namespace VoradEri {

struct HarmonicLimit {
  double upperFrequency = 0;
  int harmonicCount = 0;
  bool operator==(const HarmonicLimit&) const = default;
};

// The longest series `harmonicLimits(startFrequency:octaveStep:)` makes.
inline constexpr size_t maximumHarmonicLimits = 10000;

// For f0, f0 × 2^s, f0 × 2^2s ... while below 22050 Hz. A start or step
// that is not above 0 gives an empty list (the series would never end); a
// step so small that the series would pass `maximumHarmonicLimits` entries,
// or stop rising, ends it there with a logged error.
std::vector<HarmonicLimit> harmonicLimits(double startFrequency, double octaveStep);
// For `count` fundamentals spread evenly from `first` to `last`; a single
// one is `first`.
std::vector<HarmonicLimit> harmonicLimits(int count, double first, double last);

}  // namespace VoradEri
