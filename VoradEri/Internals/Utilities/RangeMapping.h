#pragma once
// Mapping a value from one range to another: tapered to and from 0...1,
// linear, inverted, logarithmic and exponential. An empty range (equal
// bounds) gives the floating-point answer of dividing by zero.

#include <concepts>
#include <cstdint>

namespace VoradEri {

template <typename Bound>
struct ClosedRange {
  Bound lowerBound;
  Bound upperBound;
};

// ((x − a) / (b − a))^(1 / taper); a taper of 1 is linear.
float normalized(float x, ClosedRange<float> from, float taper);
// a + (b − a) × x^taper: the inverse of `normalized` with the same range and taper.
float denormalized(float x, ClosedRange<float> to, float taper);

// c + (d − c) × (x − a) / (b − a)
double mapped(double x, ClosedRange<double> from, ClosedRange<double> to);
// d − (d − c) × (x − a) / (b − a): a maps to d, b to c.
double mappedInverted(double x, ClosedRange<double> from, ClosedRange<double> to);
// Linear in log10 of x; a result that is not a number becomes 0.
double mappedLog10(double x, ClosedRange<double> from, ClosedRange<double> to);
// exp(ln c + (ln d − ln c) × (x − a) / (b − a))
double mappedExp(double x, ClosedRange<double> from, ClosedRange<double> to);

namespace detail {
double mappedInteger(int64_t x, ClosedRange<int64_t> from, ClosedRange<double> to);
}
// An integer mapped into a double range; the differences are taken exactly.
template <std::integral Integer>
double mapped(Integer x, ClosedRange<int64_t> from, ClosedRange<double> to) {
  return detail::mappedInteger(static_cast<int64_t>(x), from, to);
}

}  // namespace VoradEri
