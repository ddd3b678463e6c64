#pragma once
// The real forward FFT of vDSP (radix 2, in place, on split
// complex data), computed by FFTW in single precision. A setup only names the
// largest size it serves: FFTW's plans are made once per size and kept for
// the process, so making a setup per transform costs a lookup, not a plan.
// The first transform of a size up to 2^14 runs at once on a plan from
// FFTW's estimate while a measured plan is made on a thread of its own and
// then swapped in (the results may differ by float rounding). Planning takes
// FFTW's own planner lock, so other users of libfftw3f in the process may
// plan at the same time. Any thread; the caller owns the arrays.

#include <memory>

#include "platform/accelerate/vDSPVector.h"

namespace platform::accelerate {

using FFTRadix = int;
using FFTDirection = int;
inline constexpr FFTRadix kFFTRadix2 = 0;
inline constexpr FFTDirection kFFTDirection_Forward = 1;
inline constexpr FFTDirection kFFTDirection_Inverse = -1;

// The largest size a setup is made for, 2^24 points; beyond it, and for any
// radix but 2, no setup is made.
inline constexpr vDSP_Length kFFTMaximumLog2n = 24;

struct OpaqueFFTSetup {
  vDSP_Length log2n = 0;
};
using FFTSetup = OpaqueFFTSetup*;

// A setup for sizes up to 2^log2n, or nullptr when refused. Free it with
// vDSP_destroy_fftsetup.
FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix);
void vDSP_destroy_fftsetup(FFTSetup setup);

// Real FFT of 2^log2n points held as 2^(log2n − 1) complex values (even
// samples in the real parts, odd ones in the imaginary parts, as
// vDSP_ctoz leaves them). Forward, the result is packed: element 0 holds the
// 0 Hz term in its real part and the term at half the sampling rate in its
// imaginary part, element k the k-th term; every term is twice the plain
// discrete Fourier transform Σ x[n] e^(−2πikn/N). Only the forward direction
// is modelled (the library asks for no other): any other direction, log2n of
// 0 or beyond the setup's size, or a null setup leave the data unchanged.
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length log2n,
                   FFTDirection direction);

// Waits until the measured plan for 2^log2n points, if one is being made,
// is in use; for comparisons that must run on the plan a size keeps.
void waitForMeasuredFFTPlan(vDSP_Length log2n);

}  // namespace platform::accelerate
