#pragma once
// How a requested output bit depth relates to the input's
// (`FormatConverter.BitDepthRule`).

namespace VoradEri {

enum class BitDepthRule : int {
  // The output depth is the smaller of the requested and the input's.
  lessThanOrEqual = 0,
  // The requested depth is used unchanged.
  any = 1,
};

}  // namespace VoradEri
