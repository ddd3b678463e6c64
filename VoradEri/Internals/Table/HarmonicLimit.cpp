#include "VoradEri/Internals/Table/HarmonicLimit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

namespace {

constexpr double ceiling = 22050;
constexpr double maximumHarmonics = std::numeric_limits<int>::max();

void appendLimit(std::vector<HarmonicLimit>& limits, double fundamental) {
  HarmonicLimit limit{ceiling, 1};
  if (fundamental < ceiling) {
    // The largest h with h × f below the ceiling, found from the quotient
    // rather than by counting up (a fundamental of a millihertz has millions),
    // then settled against rounding; bounded by what the count can hold.
    const double quotient = std::min(std::floor(ceiling / fundamental), maximumHarmonics);
    double h = std::max(1.0, quotient);
    while (h > 1 && h * fundamental >= ceiling) --h;
    while (h < maximumHarmonics && (h + 1) * fundamental < ceiling) ++h;
    limit.harmonicCount = static_cast<int>(h);
    limit.upperFrequency = ceiling / limit.harmonicCount;
  }
  if (limit.harmonicCount == 1 && !limits.empty() && limits.back().harmonicCount == 1) return;
  limits.push_back(limit);
}

}  // namespace

std::vector<HarmonicLimit> harmonicLimits(double startFrequency, double octaveStep) {
  std::vector<HarmonicLimit> limits;
  if (!(startFrequency > 0) || !(octaveStep > 0)) {
    Log(OSLog::general(), OSLogType::error, "harmonicLimits(startFrequency:octaveStep:)",
        "🛑 Error: start frequency and octave step must be above 0");
    return limits;
  }
  // A tiny step would make a series of millions (or, once the exponent stops
  // moving, endless): it ends at a sane length, or where it stops rising.
  double exponent = 0;
  double f = startFrequency;
  while (f < ceiling) {
    if (limits.size() == maximumHarmonicLimits) {
      Log(OSLog::general(), OSLogType::error, "harmonicLimits(startFrequency:octaveStep:)",
          fmt::format("🛑 Error: octave step {} gives more than {} limits; the list ends at {} Hz",
                      octaveStep, maximumHarmonicLimits, f));
      break;
    }
    appendLimit(limits, f);
    // From here up every fundamental carries one harmonic, and entries of
    // one harmonic merge: the rest of the series adds nothing (and a tiny
    // step would take billions of turns to get there).
    if (limits.back().harmonicCount == 1) break;
    exponent += octaveStep;
    const double next = std::pow(2.0, exponent) * startFrequency;
    if (!(next > f)) {
      Log(OSLog::general(), OSLogType::error, "harmonicLimits(startFrequency:octaveStep:)",
          fmt::format("🛑 Error: octave step {} no longer raises the frequency; the list ends at {} Hz",
                      octaveStep, f));
      break;
    }
    f = next;
  }
  return limits;
}

std::vector<HarmonicLimit> harmonicLimits(int count, double first, double last) {
  std::vector<HarmonicLimit> limits;
  for (int i = 0; i < count; ++i) {
    // One fundamental has no spacing to divide by: it is the first.
    const double f =
        count == 1
            ? first
            : static_cast<double>(i) * (last - first) / static_cast<double>(count - 1) + first;
    appendLimit(limits, f);
  }
  return limits;
}

}  // namespace VoradEri
