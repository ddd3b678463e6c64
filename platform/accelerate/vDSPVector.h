#pragma once
// The vector routines of vDSP the library's analysis uses besides those of
// vDSP.h (root mean square there): maxima, products, Hann windows and split-complex helpers,
// computed in plain C++ with the platform's arguments and results. Pure functions: safe on any
// thread; the caller owns every array and guarantees its length (strides
// count elements, as on the platform).

#include <cstddef>
#include <cstdint>

#include "platform/accelerate/vDSP.h"

namespace platform::accelerate {

using vDSP_Length = std::size_t;
using vDSP_Stride = std::ptrdiff_t;

// Flags of vDSP_hann_window.
inline constexpr int vDSP_HANN_DENORM = 0;
inline constexpr int vDSP_HALF_WINDOW = 1;
inline constexpr int vDSP_HANN_NORM = 2;

// *C = the largest value (signed, not the largest magnitude) and *I its
// element index (n × IA, the first one on ties). N = 0 gives −infinity and 0.
void vDSP_maxvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N);
// *C = the largest value; −infinity for N = 0.
void vDSP_maxv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
// C[n × IC] = A[n × IA] × B[n × IB].
void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C,
               vDSP_Stride IC, vDSP_Length N);
// C[n × IC] = A[n × IA] × *B.
void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N);
// C[n] = k × (1 − cos(2πn / N)) with k = 0.5 (vDSP_HANN_DENORM) or
// sqrt(2/3) (vDSP_HANN_NORM, a window whose mean square is 1); with
// vDSP_HALF_WINDOW only the first (N + 1) / 2 values are written.
void vDSP_hann_window(float* C, vDSP_Length N, int Flag);
// Interleaved complex pairs to split form: Z.realp[n × IZ] = C[n × IC],
// Z.imagp[n × IZ] = C[n × IC + 1]. IC counts floats and is even: 2 reads
// adjacent pairs.
void vDSP_ctoz(const float* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ,
               vDSP_Length N);
// C[n] = A[n] × B[0] (complex products); strides count complex elements.
void vDSP_zvzsml(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B,
                 const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N);
// C[n × IC] = re² + im² of A[n × IA].
void vDSP_zvmags(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);

}  // namespace platform::accelerate
