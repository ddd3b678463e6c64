/*
 * Converts between action kinds, their raw numbers and their names through one constant table.
 * Both lookups check the range and then index the table directly, so each row's position must
 * equal its raw value.
 */
#include "application/ActionTarget.h"

namespace Brindlemoor {

const std::array<ActionTargetEntry, actionTargetCount>& actionTargetTable() {
  using enum ActionTarget;
  // Static storage keeps the returned reference and the name views valid for the whole program.
  static constexpr std::array<ActionTargetEntry, actionTargetCount> table{{
      {gainUp, "gainUp"},
      {gainDown, "gainDown"},
      {gainUpSmall, "gainUpSmall"},
      {gainDownSmall, "gainDownSmall"},
      {gainReset, "gainReset"},
      {fadeInIncrease, "fadeInIncrease"},
      {fadeInDecrease, "fadeInDecrease"},
      {fadeInDelete, "fadeInDelete"},
      {fadeOutIncrease, "fadeOutIncrease"},
      {fadeOutDecrease, "fadeOutDecrease"},
      {fadeOutDelete, "fadeOutDelete"},
      {fadeInAndOutIncrease, "fadeInAndOutIncrease"},
      {fadeInAndOutDecrease, "fadeInAndOutDecrease"},
      {fadeInAndOutDelete, "fadeInAndOutDelete"},
      {fadeInCurveIncrease, "fadeInCurveIncrease"},
      {fadeInCurveDecrease, "fadeInCurveDecrease"},
      {fadeInCurveReset, "fadeInCurveReset"},
      {fadeOutCurveIncrease, "fadeOutCurveIncrease"},
      {fadeOutCurveDecrease, "fadeOutCurveDecrease"},
      {fadeOutCurveReset, "fadeOutCurveReset"},
      {fadeInAndOutCurveIncrease, "fadeInAndOutCurveIncrease"},
      {fadeInAndOutCurveDecrease, "fadeInAndOutCurveDecrease"},
      {fadeInAndOutCurveReset, "fadeInAndOutCurveReset"},
      {gainSlider, "gainSlider"},
      {gainAbsolute, "gainAbsolute"},
      {toggleFirstTrack, "toggleFirstTrack"},
      {fadeTypeOut, "fadeTypeOut"},
      {fadeTypeX, "fadeTypeX"},
      {fadeTypeEqP, "fadeTypeEqP"},
      {fadeTypeXS, "fadeTypeXS"},
      {none, "none"},
  }};
  // The table is indexed by raw value; keep the rows in enumeration order.
  static_assert([] {
    // Evaluated at compile time, so swapped rows stop the build. A forgotten row does too: the
    // last element would then be zero-filled, giving target 0 at index 30.
    for (int i = 0; i < actionTargetCount; ++i)
      if (static_cast<int>(table[i].target) != i) return false;
    return true;
  }());
  return table;
}

std::optional<ActionTarget> actionTargetFromRawValue(int64_t raw) {
  // The check is made on the 64-bit value, before any narrowing: 30 gives none, while 31 and -1
  // give no result.
  if (raw < 0 || raw >= actionTargetCount) return std::nullopt;
  return actionTargetTable()[static_cast<size_t>(raw)].target;
}

std::string_view name(ActionTarget target) {
  auto raw = rawValue(target);
  // A cast can put any int into the enum, so an out-of-range value returns an empty name instead
  // of reading past the table.
  if (raw < 0 || raw >= actionTargetCount) return {};
  return actionTargetTable()[static_cast<size_t>(raw)].name;
}

}  // namespace Brindlemoor
