#pragma once
// The vDSP functions the library uses, computed in plain C++ with the same
// arguments and results. Pure functions: safe on any thread; the caller owns
// every array and guarantees its length.

#include <cstddef>

namespace platform::accelerate {

// Two separately allocated float arrays: real parts and imaginary parts.
struct DSPSplitComplex {
  float* realp = nullptr;
  float* imagp = nullptr;
};

// Decimating FIR filter: C[n] = sum over p < P of A[n × DF + p] × F[p], for
// n < N. A must hold (N − 1) × DF + P floats, F P floats, C N floats.
void vDSP_desamp(const float* A, std::ptrdiff_t DF, const float* F, float* C, std::size_t N,
                 std::size_t P);

// Root mean square: C = sqrt(sum over n < N of A[n × IA]² / N). C is 0 for N 0.
void vDSP_rmsqv(const float* A, std::ptrdiff_t IA, float* C, std::size_t N);

// Interpolation between two vectors: D[n × ID] = A[n × IA] + C × (B[n × IB] −
// A[n × IA]) for n < N, with the scalar *C.
void vDSP_vintb(const float* A, std::ptrdiff_t IA, const float* B, std::ptrdiff_t IB,
                const float* C, float* D, std::ptrdiff_t ID, std::size_t N);

}  // namespace platform::accelerate
