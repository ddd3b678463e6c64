#include "platform/accelerate/vDSPFFT.h"

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace platform::accelerate {

namespace {

// The largest size planned by measuring: 2^14 points.
constexpr vDSP_Length kMeasuredLog2n = 14;

// FFTW's plan for a real transform of 2^log2n points, made on first use and
// kept; planning is not thread-safe in FFTW, executing a plan on new arrays
// is. Once made, a plan is found without taking the lock.
fftwf_plan planFor(vDSP_Length log2n) {
  static std::array<std::atomic<fftwf_plan>, kFFTMaximumLog2n + 1> plans{};
  if (const fftwf_plan plan = plans[log2n].load(std::memory_order_acquire)) return plan;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  fftwf_plan plan = plans[log2n].load(std::memory_order_relaxed);
  if (plan == nullptr) {
    const int n = 1 << log2n;
    float* in = fftwf_alloc_real(static_cast<std::size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    // Sizes an analysis uses buffer after buffer get a measured plan: FFTW
    // times its candidates once (a few hundred milliseconds at most, bounded
    // at one second on a busy machine) and the transform then runs up to a
    // third faster. Larger sizes are planned from FFTW's estimate.
    if (log2n <= kMeasuredLog2n) {
      fftwf_set_timelimit(1.0);
      plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
      fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
    } else {
      plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    fftwf_free(in);
    fftwf_free(out);
    plans[log2n].store(plan, std::memory_order_release);
  }
  return plan;
}

// Contiguous loops run in blocks of this many elements, so that the compiler
// vectorises them at -O2 as well as at -O3.
constexpr std::size_t kBlock = 8;

// The arrays one thread hands to FFTW, aligned as the plans were made;
// grown, never shrunk, up to the largest size the thread has asked for.
struct Scratch {
  float* in = nullptr;
  fftwf_complex* out = nullptr;
  std::size_t size = 0;
  ~Scratch() {
    fftwf_free(in);
    fftwf_free(out);
  }
  void reserve(std::size_t n) {
    if (n <= size) return;
    fftwf_free(in);
    fftwf_free(out);
    in = fftwf_alloc_real(n);
    out = fftwf_alloc_complex(n / 2 + 1);
    size = n;
  }
};

}  // namespace

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix) {
  if (radix != kFFTRadix2 || log2n > kFFTMaximumLog2n) return nullptr;
  return new OpaqueFFTSetup{log2n};
}

void vDSP_destroy_fftsetup(FFTSetup setup) {
  delete setup;
}

void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length log2n,
                   FFTDirection direction) {
  if (setup == nullptr || log2n == 0 || log2n > setup->log2n) return;
  if (direction != kFFTDirection_Forward) return;
  const fftwf_plan plan = planFor(log2n);
  if (plan == nullptr) return;
  const std::size_t n = std::size_t{1} << log2n;
  const std::size_t half = n / 2;
  thread_local Scratch scratch;
  scratch.reserve(n);
  float* x = scratch.in;
  if (IC == 1) {
    const float* re = C->realp;
    const float* im = C->imagp;
    std::size_t m = 0;
    for (; m + kBlock <= half; m += kBlock) {
      float pairs[2 * kBlock];
      for (std::size_t j = 0; j < kBlock; ++j) {
        pairs[2 * j] = re[m + j];
        pairs[2 * j + 1] = im[m + j];
      }
      for (std::size_t j = 0; j < 2 * kBlock; ++j) x[2 * m + j] = pairs[j];
    }
    for (; m < half; ++m) {
      x[2 * m] = re[m];
      x[2 * m + 1] = im[m];
    }
  } else {
    for (std::size_t m = 0; m < half; ++m) {
      const auto at = static_cast<vDSP_Stride>(m) * IC;
      x[2 * m] = C->realp[at];
      x[2 * m + 1] = C->imagp[at];
    }
  }
  fftwf_execute_dft_r2c(plan, x, scratch.out);
  // Packed as the platform packs it, every term doubled: the 0 Hz term and
  // the term at half the sampling rate (both real) share element 0.
  const float* X = &scratch.out[0][0];
  const float nyquist = X[2 * half];
  if (IC == 1) {
    float* re = C->realp;
    float* im = C->imagp;
    std::size_t k = 0;
    for (; k + kBlock <= half; k += kBlock) {
      float reals[kBlock], imags[kBlock];
      for (std::size_t j = 0; j < kBlock; ++j) {
        reals[j] = 2 * X[2 * (k + j)];
        imags[j] = 2 * X[2 * (k + j) + 1];
      }
      for (std::size_t j = 0; j < kBlock; ++j) {
        re[k + j] = reals[j];
        im[k + j] = imags[j];
      }
    }
    for (; k < half; ++k) {
      re[k] = 2 * X[2 * k];
      im[k] = 2 * X[2 * k + 1];
    }
  } else {
    for (std::size_t k = 0; k < half; ++k) {
      const auto at = static_cast<vDSP_Stride>(k) * IC;
      C->realp[at] = 2 * X[2 * k];
      C->imagp[at] = 2 * X[2 * k + 1];
    }
  }
  C->imagp[0] = 2 * nyquist;
}

}  // namespace platform::accelerate
