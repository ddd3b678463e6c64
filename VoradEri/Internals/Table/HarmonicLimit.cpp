#include "VoradEri/Internals/Table/HarmonicLimit.h"

#include <cmath>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

namespace {

constexpr double ceiling = 22050;

void appendLimit(std::vector<HarmonicLimit>& limits, double fundamental) {
  HarmonicLimit limit{ceiling, 1};
  if (fundamental < ceiling) {
    while ((limit.harmonicCount + 1) * fundamental < ceiling) ++limit.harmonicCount;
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
  double exponent = 0;
  for (double f = startFrequency; f < ceiling; f = std::pow(2.0, exponent) * startFrequency) {
    appendLimit(limits, f);
    exponent += octaveStep;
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
