#pragma once
// The kinds of edit the automation can make, one case per action kind. The
// integer raw values are stored with key commands and index the shell's
// action table, so they never change.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Brindlemoor {

enum class ActionTarget : int {
  gainUp = 0,
  gainDown,
  gainUpSmall,
  gainDownSmall,
  gainReset,
  fadeInIncrease,
  fadeInDecrease,
  fadeInDelete,
  fadeOutIncrease,
  fadeOutDecrease,
  fadeOutDelete,
  fadeInAndOutIncrease,
  fadeInAndOutDecrease,
  fadeInAndOutDelete,
  fadeInCurveIncrease,
  fadeInCurveDecrease,
  fadeInCurveReset,
  fadeOutCurveIncrease,
  fadeOutCurveDecrease,
  fadeOutCurveReset,
  fadeInAndOutCurveIncrease,
  fadeInAndOutCurveDecrease,
  fadeInAndOutCurveReset,
  gainSlider,
  gainAbsolute,
  toggleFirstTrack,
  fadeTypeOut,
  fadeTypeX,
  fadeTypeEqP,
  fadeTypeXS,
  none,
};

// Every case in raw-value order, with the case's name as written in code.
struct ActionTargetEntry {
  ActionTarget target;
  std::string_view name;
};
inline constexpr int actionTargetCount = 31;
const std::array<ActionTargetEntry, actionTargetCount>& actionTargetTable();

constexpr int rawValue(ActionTarget target) {
  return static_cast<int>(target);
}

// ActionTarget(rawValue:): none outside 0...30, negative values included.
std::optional<ActionTarget> actionTargetFromRawValue(int64_t raw);

// The case's name ("gainUp", "fadeTypeXS", ...).
std::string_view name(ActionTarget target);

}  // namespace Brindlemoor
