#pragma once
// Pairs of raw float arrays for split-complex FFT work. The caller owns a
// pair from its creation and frees it exactly once: with freeFloatBufferPair,
// or each array with delete[].

#include <cstddef>

#include "platform/accelerate/vDSP.h"

namespace VoradEri {

using platform::accelerate::DSPSplitComplex;

// Two arrays of `count` floats, both filled with `value` (real parts first).
// A count of 0, or one too large to allocate (2^61 floats or more), gives an
// empty pair: both pointers null.
DSPSplitComplex makeFloatBufferPair(std::size_t count, float value);
// The same with the real parts filled with `left` and the imaginary with `right`.
DSPSplitComplex makeFloatBufferPair(std::size_t count, float left, float right);
// Frees both arrays; an empty pair is fine.
void freeFloatBufferPair(DSPSplitComplex pair);

}  // namespace VoradEri
