#include "platform/accelerate/vDSPFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/accelerate/Float4.h"

namespace platform::accelerate {

namespace {

// The largest size planned by measuring: 2^14 points.
constexpr vDSP_Length kMeasuredLog2n = 14;

// FFTW's planner is shared by everything in the process that links
// libfftw3f, and only executing a plan is thread-safe. FFTW's own planner
// lock makes every planner call in the process take turns, ours and any other
// library's; it is installed as the library loads, before threads plan.
bool lockFFTWPlanner() {
  static const bool locked = [] {
    fftwf_make_planner_thread_safe();
    return true;
  }();
  return locked;
}
[[maybe_unused]] const bool plannerLockedAtLoad = lockFFTWPlanner();

// FFTW's plans for real transforms of 2^log2n points, kept for the process.
// A size is first planned from FFTW's estimate, at once; sizes an analysis
// uses buffer after buffer then get a measured plan (hundreds of
// milliseconds of timing, more on a busy machine, for a transform up to a
// third faster), made on a thread of its own and swapped in when ready. Replaced plans are kept: another thread may be executing one.
struct Plans {
  std::array<std::atomic<fftwf_plan>, kFFTMaximumLog2n + 1> current{};
  std::mutex mutex;  // guards the rest
  std::condition_variable measured;
  std::array<fftwf_plan, kMeasuredLog2n + 1> estimated{};
  std::array<bool, kMeasuredLog2n + 1> pending{};
  std::deque<vDSP_Length> queue;
  bool measuring = false;
};

// Never destroyed: the measuring thread may still be at work when the
// process exits.
Plans& plans() {
  static Plans* const kept = new Plans;
  return *kept;
}

fftwf_plan makePlan(vDSP_Length log2n, unsigned flags) {
  lockFFTWPlanner();
  const std::size_t n = std::size_t{1} << log2n;
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = nullptr;
  if (in != nullptr && out != nullptr) plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, flags);
  fftwf_free(in);
  fftwf_free(out);
  return plan;
}

// Measures the queued sizes one after another, then ends.
void measureQueued() {
  Plans& all = plans();
  std::unique_lock lock(all.mutex);
  while (!all.queue.empty()) {
    const vDSP_Length log2n = all.queue.front();
    all.queue.pop_front();
    lock.unlock();
    const fftwf_plan plan = makePlan(log2n, FFTW_MEASURE);
    lock.lock();
    // Without a measured plan the estimated one simply stays.
    if (plan != nullptr) all.current[log2n].store(plan, std::memory_order_release);
    all.pending[log2n] = false;
    all.measured.notify_all();
  }
  all.measuring = false;
}

// The plan for 2^log2n points; nullptr when FFTW makes none. Once made, a
// plan is found without taking a lock.
fftwf_plan planFor(vDSP_Length log2n) {
  Plans& all = plans();
  if (const fftwf_plan plan = all.current[log2n].load(std::memory_order_acquire)) return plan;
  std::lock_guard lock(all.mutex);
  if (const fftwf_plan plan = all.current[log2n].load(std::memory_order_relaxed)) return plan;
  if (log2n > kMeasuredLog2n) {
    const fftwf_plan plan = makePlan(log2n, FFTW_ESTIMATE);
    all.current[log2n].store(plan, std::memory_order_release);
    return plan;
  }
  // Every measurable size is estimated at once (about ten milliseconds in
  // all, once per process), so that a size met later never waits for the
  // planner while another one is being measured.
  for (vDSP_Length size = 1; size <= kMeasuredLog2n; ++size)
    if (all.estimated[size] == nullptr) all.estimated[size] = makePlan(size, FFTW_ESTIMATE);
  const fftwf_plan plan = all.estimated[log2n];
  all.current[log2n].store(plan, std::memory_order_release);
  if (plan != nullptr) {
    all.pending[log2n] = true;
    all.queue.push_back(log2n);
    if (!all.measuring) {
      try {
        std::thread(measureQueued).detach();
        all.measuring = true;
      } catch (const std::system_error&) {
        // No thread to measure on: the estimated plans stay.
        for (const vDSP_Length size : all.queue) all.pending[size] = false;
        all.queue.clear();
      }
    }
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

void waitForMeasuredFFTPlan(vDSP_Length log2n) {
  if (log2n > kMeasuredLog2n) return;
  Plans& all = plans();
  std::unique_lock lock(all.mutex);
  all.measured.wait(lock, [&] { return !all.pending[log2n]; });
}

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
  if (IC == 2 && C->imagp == C->realp + 1) {
    // Split form over interleaved pairs: the data already is FFTW's real
    // input, and the packed result is FFTW's output doubled in place.
    float* data = C->realp;
    float* in = data;
    if (fftwf_alignment_of(data) != fftwf_alignment_of(scratch.in)) {
      std::copy(data, data + n, scratch.in);
      in = scratch.in;
    }
    fftwf_execute_dft_r2c(plan, in, scratch.out);
    const float* X = &scratch.out[0][0];
    std::size_t i = 0;
    // This pass is all the transform adds to FFTW's: written as vectors.
    for (; i + 4 <= n; i += 4) {
      const Float4 lanes = load4(X + i);
      store4(data + i, lanes + lanes);
    }
    for (; i < n; ++i) data[i] = 2 * X[i];
    data[1] = 2 * X[n];
    return;
  }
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
