#pragma once
// A smoothed value with the weights of a new value (`factor`) and of the
// earlier one (`priorDataFactor`, normally 1 - factor). Kept for users of the
// tempo listener; nothing updates it.

namespace VoradEri {

struct ValueSmoothing {
  double smoothed = 0;
  double factor = 0;
  double priorDataFactor = 1;
};

}  // namespace VoradEri
