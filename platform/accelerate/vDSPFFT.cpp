#include "platform/accelerate/vDSPFFT.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <numbers>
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

// The real transform of 2^log2n points is FFTW's complex transform of
// 2^(log2n − 1) points run in place on the samples read as complex pairs,
// then one pass that splits it into the real transform's terms (doubled, as
// the packed result wants them). FFTW's own real transform does the same
// split internally, but out of place: ours needs no second array, and the
// doubling costs nothing extra.
//
// FFTW's plans, kept for the process. A size is first planned from FFTW's
// estimate, at once; sizes an analysis uses buffer after buffer then get a
// measured plan (hundreds of milliseconds of timing, more on a busy machine,
// for a transform up to a third faster), made on a thread of its own and
// swapped in when ready. Replaced plans are kept: another thread may be
// executing one.
struct Plans {
  std::array<std::atomic<fftwf_plan>, kFFTMaximumLog2n + 1> current{};
  // The split pass's factors per size, made with the first plan.
  std::array<std::atomic<const float*>, kFFTMaximumLog2n + 1> twiddles{};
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

// An in-place forward plan for 2^(log2n − 1) complex points on arrays
// aligned as fftwf_malloc aligns them.
fftwf_plan makePlan(vDSP_Length log2n, unsigned flags) {
  lockFFTWPlanner();
  const int points = 1 << (log2n - 1);
  fftwf_complex* data = fftwf_alloc_complex(static_cast<std::size_t>(points));
  fftwf_plan plan = nullptr;
  if (data != nullptr) plan = fftwf_plan_dft_1d(points, data, data, FFTW_FORWARD, flags);
  fftwf_free(data);
  return plan;
}

// The factors W^k = e^(−2πik/n), n = 2^log2n, k = 0 … n/4, laid out as the
// split pass loads them: first (Re W^k, Re W^k) for every k, then
// (−Im W^k, Im W^k). Each is computed in double and rounded once.
const float* makeTwiddles(vDSP_Length log2n) {
  const std::size_t n = std::size_t{1} << log2n;
  const std::size_t count = n / 4 + 1;
  auto* table = new (std::nothrow) float[4 * count];
  if (table == nullptr) return nullptr;
  float* reals = table;
  float* imaginaries = table + 2 * count;
  for (std::size_t k = 0; k < count; ++k) {
    const double angle = -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    reals[2 * k] = reals[2 * k + 1] = static_cast<float>(std::cos(angle));
    imaginaries[2 * k + 1] = static_cast<float>(std::sin(angle));
    imaginaries[2 * k] = -imaginaries[2 * k + 1];
  }
  return table;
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

// What a transform of 2^log2n points runs on.
struct Transform {
  fftwf_plan plan = nullptr;
  const float* twiddles = nullptr;
};

// The plan and factors for 2^log2n points (log2n ≥ 1); a null plan when
// FFTW makes none or the factors cannot be held. Once made, both are found
// without taking a lock.
Transform transformFor(vDSP_Length log2n) {
  Plans& all = plans();
  if (const fftwf_plan plan = all.current[log2n].load(std::memory_order_acquire))
    return {plan, all.twiddles[log2n].load(std::memory_order_relaxed)};
  std::lock_guard lock(all.mutex);
  if (const fftwf_plan plan = all.current[log2n].load(std::memory_order_relaxed))
    return {plan, all.twiddles[log2n].load(std::memory_order_relaxed)};
  // The factors are published before the plan, so whoever sees the plan
  // sees them.
  const float* twiddles = all.twiddles[log2n].load(std::memory_order_relaxed);
  if (twiddles == nullptr) {
    twiddles = makeTwiddles(log2n);
    if (twiddles == nullptr) return {};
    all.twiddles[log2n].store(twiddles, std::memory_order_relaxed);
  }
  if (log2n > kMeasuredLog2n) {
    const fftwf_plan plan = makePlan(log2n, FFTW_ESTIMATE);
    all.current[log2n].store(plan, std::memory_order_release);
    return {plan, twiddles};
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
  return {plan, twiddles};
}

// Turns Z, the complex transform of the N = n/2 pairs z[m] = x[2m] + i·x[2m+1]
// held in `d`, into the packed real transform of x, every term doubled:
// with E and O the transforms of the even and odd samples,
//   2E[k] = Z[k] + conj(Z[N−k]),  2O[k] = −i·(Z[k] − conj(Z[N−k])),
//   2X[k] = 2E[k] + W^k·2O[k],    2X[N−k] = conj(2E[k] − W^k·2O[k]),
// W = e^(−2πi/n), the factors as makeTwiddles lays them out. Each step reads
// a pair of terms from either end and writes both back, so the pass runs in
// place. The vector loop and the scalar one round every term alike (a sign
// change is exact), so where a term is computed does not change its bits.
void splitRealTransform(float* d, const float* twiddles, std::size_t N) {
  const float a = d[0], b = d[1];
  d[0] = 2 * (a + b);  // 0 Hz
  d[1] = 2 * (a - b);  // half the sampling rate
  if (N < 2) return;
  const float* wr = twiddles;
  const float* wi = twiddles + 2 * (N / 2 + 1);
  const Float4 conjugate = {1, -1, 1, -1};
  const Float4 alternate = {-1, 1, -1, 1};
  std::size_t k = 1;
  // Terms k and k+1 with N−k and N−k−1, while the two ends do not meet.
  for (; k + 1 < N - k - 1; k += 2) {
    float* front = d + 2 * k;
    float* back = d + 2 * (N - k - 1);
    const Float4 f = load4(front);
    const Float4 stored = load4(back);
    const Float4 g = __builtin_shufflevector(stored, stored, 2, 3, 0, 1) * conjugate;
    const Float4 e = f + g;        // 2E
    const Float4 diff = f - g;     // (dr, di)
    const Float4 o = __builtin_shufflevector(diff, diff, 1, 0, 3, 2) * conjugate;  // 2O = (di, −dr)
    const Float4 t = load4(wr + 2 * k) * o + load4(wi + 2 * k) * (diff * alternate);
    store4(front, e + t);
    const Float4 mirrored = (e - t) * conjugate;
    store4(back, __builtin_shufflevector(mirrored, mirrored, 2, 3, 0, 1));
  }
  for (; k < N - k; ++k) {
    float* front = d + 2 * k;
    float* back = d + 2 * (N - k);
    const float er = front[0] + back[0], ei = front[1] - back[1];
    const float dr = front[0] - back[0], di = front[1] + back[1];
    const float c = wr[2 * k], s = wi[2 * k + 1];
    const float tr = c * di + s * dr;
    const float ti = c * -dr + s * di;
    front[0] = er + tr;
    front[1] = ei + ti;
    back[0] = er - tr;
    back[1] = -(ei - ti);
  }
  // The middle term pairs with itself: 2X[N/2] = 2·conj(Z[N/2]).
  if (k == N - k) {
    d[2 * k] = 2 * d[2 * k];
    d[2 * k + 1] = -2 * d[2 * k + 1];
  }
}

// Contiguous loops run in blocks of this many elements, so that the compiler
// vectorises them at -O2 as well as at -O3.
constexpr std::size_t kBlock = 8;

// The pairs one thread hands to FFTW when the caller's cannot be used
// where they lie; aligned as the plans were made, grown, never shrunk.
struct Scratch {
  float* pairs = nullptr;
  std::size_t size = 0;
  ~Scratch() { fftwf_free(pairs); }
  float* reserve(std::size_t n) {
    if (n > size) {
      fftwf_free(pairs);
      pairs = fftwf_alloc_real(n);
      size = pairs != nullptr ? n : 0;
    }
    return pairs;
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
  const Transform transform = transformFor(log2n);
  if (transform.plan == nullptr) return;
  const std::size_t n = std::size_t{1} << log2n;
  const std::size_t half = n / 2;
  auto run = [&](float* pairs) {
    auto* complex = reinterpret_cast<fftwf_complex*>(pairs);
    fftwf_execute_dft(transform.plan, complex, complex);
    splitRealTransform(pairs, transform.twiddles, half);
  };
  thread_local Scratch scratch;
  if (IC == 2 && C->imagp == C->realp + 1) {
    // Split form over interleaved pairs: the data already is FFTW's complex
    // input, transformed where it lies when aligned as the plan wants.
    float* data = C->realp;
    if (fftwf_alignment_of(data) == 0) {
      run(data);
      return;
    }
    float* pairs = scratch.reserve(n);
    if (pairs == nullptr) return;
    std::copy(data, data + n, pairs);
    run(pairs);
    std::copy(pairs, pairs + n, data);
    return;
  }
  float* x = scratch.reserve(n);
  if (x == nullptr) return;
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
  // The same transform as over interleaved pairs, so both forms give the
  // same bits; then back into the split arrays.
  run(x);
  vDSP_ctoz(x, 2, C, IC, half);
}

}  // namespace platform::accelerate
