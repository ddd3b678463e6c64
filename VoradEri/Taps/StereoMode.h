#pragma once
// Which channel value an amplitude tap reports: the first, the second, or
// the mean of the two.

namespace VoradEri {

enum class StereoMode : int { left = 0, right = 1, center = 2 };

}  // namespace VoradEri
