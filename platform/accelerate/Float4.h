#pragma once
// Four floats in one vector register (a GCC and Clang extension). The loops
// an analysis runs per buffer are written with it rather than left to the
// vectoriser: the same code at -O2 and -O3, and no round trips through the
// stack. Each lane does what a scalar loop does, so the results are the same.

#include <cstring>

namespace platform::accelerate {

using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
  Float4 lanes;
  std::memcpy(&lanes, p, sizeof lanes);
  return lanes;
}

inline void store4(float* p, Float4 lanes) {
  std::memcpy(p, &lanes, sizeof lanes);
}

}  // namespace platform::accelerate
