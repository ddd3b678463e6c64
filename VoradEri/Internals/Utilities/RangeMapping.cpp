/*
 * Converts values between ranges by finding a position in the source range and applying it to the
 * target, with powers or logarithms for the curved forms. Inputs are not clamped.
 */
#include "VoradEri/Internals/Utilities/RangeMapping.h"

#include <cmath>

namespace VoradEri {

namespace {
// width × (x − a) / (b − a), in that order of operations.
double scaled(double width, double x, ClosedRange<double> from) {
  return width * (x - from.lowerBound) / (from.upperBound - from.lowerBound);
}
}  // namespace

// With range 0...1 and taper 2, 0.25 gives 0.5, and denormalized takes it back. Below the range
// the base is negative, so a fractional exponent gives NaN.
float normalized(float x, ClosedRange<float> from, float taper) {
  return std::pow((x - from.lowerBound) / (from.upperBound - from.lowerBound), 1.0f / taper);
}

float denormalized(float x, ClosedRange<float> to, float taper) {
  return to.lowerBound + (to.upperBound - to.lowerBound) * std::pow(x, taper);
}

double mapped(double x, ClosedRange<double> from, ClosedRange<double> to) {
  return to.lowerBound + scaled(to.upperBound - to.lowerBound, x, from);
}

// For x = 2 from 0...10 to 100...200, this gives 180 where mapped gives 120.
double mappedInverted(double x, ClosedRange<double> from, ClosedRange<double> to) {
  return to.upperBound - scaled(to.upperBound - to.lowerBound, x, from);
}

double mappedLog10(double x, ClosedRange<double> from, ClosedRange<double> to) {
  double logLower = std::log10(from.lowerBound);
  double result = to.lowerBound + (to.upperBound - to.lowerBound) * (std::log10(x) - logLower) /
                                      (std::log10(from.upperBound) - logLower);
  // Catches a negative x, whose logarithm is NaN; the 0 may lie outside the target range.
  return std::isnan(result) ? 0 : result;
}

// The target bounds must be positive to have finite logarithms. Halfway along the source, a target
// of 1...100 gives about 10.
double mappedExp(double x, ClosedRange<double> from, ClosedRange<double> to) {
  double logLower = std::log(to.lowerBound);
  return std::exp(logLower + scaled(std::log(to.upperBound) - logLower, x, from));
}

double detail::mappedInteger(int64_t x, ClosedRange<int64_t> from, ClosedRange<double> to) {
  // 128-bit differences cannot overflow, where 64-bit ones could.
  auto offset = static_cast<__int128>(x) - from.lowerBound;
  auto width = static_cast<__int128>(from.upperBound) - from.lowerBound;
  return to.lowerBound +
         (to.upperBound - to.lowerBound) * static_cast<double>(offset) / static_cast<double>(width);
}

}  // namespace VoradEri
