/*
 * Allocates, fills and frees the two arrays of a split-complex pair, giving either both arrays or
 * neither.
 */
#include "VoradEri/Internals/Utilities/FloatBufferPair.h"

#include <algorithm>
#include <new>

namespace VoradEri {

namespace {
// Keeps the byte size, four per float, below 2^63.
constexpr std::size_t largestCount = (std::size_t{1} << 61) - 1;
}

DSPSplitComplex makeFloatBufferPair(std::size_t count, float value) {
  return makeFloatBufferPair(count, value, value);
}

DSPSplitComplex makeFloatBufferPair(std::size_t count, float left, float right) {
  if (count == 0 || count > largestCount) return {};
  DSPSplitComplex pair{new (std::nothrow) float[count], new (std::nothrow) float[count]};
  if (!pair.realp || !pair.imagp) {
    // One allocation may have succeeded; deleting the null one does nothing.
    freeFloatBufferPair(pair);
    return {};
  }
  std::fill_n(pair.realp, count, left);
  std::fill_n(pair.imagp, count, right);
  return pair;
}

void freeFloatBufferPair(DSPSplitComplex pair) {
  delete[] pair.realp;
  delete[] pair.imagp;
}

}  // namespace VoradEri
