/*
 * Turns the stored exponent back into a denominator: raw value 3 gives 1 << 3, so 6 over it prints
 * "6/8".
 */
#include "VoradEri/Sequencing/TimeSignature.h"

namespace VoradEri {

std::pair<int, int> TimeSignature::numeratorAndDenominator() const {
  return {topValue, 1 << rawValue(bottomValue)};
}

std::string TimeSignature::description() const {
  const auto [numerator, denominator] = numeratorAndDenominator();
  return std::to_string(numerator) + "/" + std::to_string(denominator);
}

}  // namespace VoradEri
