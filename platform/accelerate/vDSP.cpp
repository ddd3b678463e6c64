/*
 * Plain loops for filtering, root mean square and interpolation, with strides counted in elements.
 */
#include "platform/accelerate/vDSP.h"

#include <cmath>

namespace platform::accelerate {

void vDSP_desamp(const float* A, std::ptrdiff_t DF, const float* F, float* C, std::size_t N,
                 std::size_t P) {
  for (std::size_t n = 0; n < N; ++n) {
    // With DF 2 and P 3, output 0 reads A[0] to A[2] and output 1 reads A[2] to A[4].
    const float* window = A + static_cast<std::ptrdiff_t>(n) * DF;
    float sum = 0;
    for (std::size_t p = 0; p < P; ++p) sum += window[p] * F[p];
    C[n] = sum;
  }
}

void vDSP_rmsqv(const float* A, std::ptrdiff_t IA, float* C, std::size_t N) {
  if (N == 0) {
    *C = 0;
    return;
  }
  // Summing in double keeps small squares from being lost against a large running total.
  double sum = 0;
  for (std::size_t n = 0; n < N; ++n) {
    const double value = A[static_cast<std::ptrdiff_t>(n) * IA];
    sum += value * value;
  }
  *C = static_cast<float>(std::sqrt(sum / static_cast<double>(N)));
}

void vDSP_vintb(const float* A, std::ptrdiff_t IA, const float* B, std::ptrdiff_t IB,
                const float* C, float* D, std::ptrdiff_t ID, std::size_t N) {
  const float c = *C;
  for (std::size_t n = 0; n < N; ++n) {
    const auto i = static_cast<std::ptrdiff_t>(n);
    // Both inputs are read before the write, so D may be A itself with the same stride.
    const float a = A[i * IA];
    D[i * ID] = a + c * (B[i * IB] - a);
  }
}

}  // namespace platform::accelerate
