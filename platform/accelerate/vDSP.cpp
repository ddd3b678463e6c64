#include "platform/accelerate/vDSP.h"

namespace platform::accelerate {

void vDSP_desamp(const float* A, std::ptrdiff_t DF, const float* F, float* C, std::size_t N,
                 std::size_t P) {
  for (std::size_t n = 0; n < N; ++n) {
    const float* window = A + static_cast<std::ptrdiff_t>(n) * DF;
    float sum = 0;
    for (std::size_t p = 0; p < P; ++p) sum += window[p] * F[p];
    C[n] = sum;
  }
}

}  // namespace platform::accelerate
