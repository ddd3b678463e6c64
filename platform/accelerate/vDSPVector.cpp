/*
 * Float array kernels for spectral analysis: peak search, products, Hann windows, splitting
 * interleaved pairs, and complex scaling and power. The routines that take strides, apart from the
 * indexed peak search, test for a contiguous layout first and otherwise use a plain strided loop.
 * Vectorised and blocked paths end in a scalar loop for the elements left over. Nothing is kept
 * between calls except a cache of Hann windows, which has its own mutex.
 */
#include "platform/accelerate/vDSPVector.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <limits>
#include <numbers>

#include "platform/accelerate/Float4.h"

namespace platform::accelerate {

namespace {

// Contiguous loops run in blocks of this many elements, each block's loads
// before its stores: the compiler vectorises a loop of a known count at -O2
// as well as at -O3, and an array processed in place stays correct.
constexpr vDSP_Length kBlock = 8;

// Lanes of the loops written as vectors (Float4.h).
constexpr vDSP_Length kLanes = 4;

}  // namespace

void vDSP_maxvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N) {
  float best = -std::numeric_limits<float>::infinity();
  vDSP_Length where = 0;
  for (vDSP_Length n = 0; n < N; ++n) {
    const float value = A[static_cast<vDSP_Stride>(n) * IA];
    // The strict comparison keeps the first of equal values: 3, 7, 7 with IA = 1 gives index 1. A
    // NaN compares false and is skipped.
    if (value > best) {
      best = value;
      where = n * static_cast<vDSP_Length>(IA);
    }
  }
  *C = best;
  *I = where;
}

void vDSP_maxv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) {
  if (IA != 1) {
    vDSP_Length ignored = 0;
    vDSP_maxvi(A, IA, C, &ignored, N);
    return;
  }
  // Contiguous data: eight running maxima at once (the same answer, an
  // eighth of the dependent steps, two vectors' worth per step).
  constexpr float lowest = -std::numeric_limits<float>::infinity();
  Float4 best0 = {lowest, lowest, lowest, lowest}, best1 = best0;
  vDSP_Length n = 0;
  // Adding to n rather than subtracting from N keeps the unsigned test right when N is below 8.
  // With N = 11 one pass covers elements 0 to 7 and the scalar loop takes the last three.
  for (; n + 2 * kLanes <= N; n += 2 * kLanes) {
    const Float4 a = load4(A + n), b = load4(A + n + kLanes);
    // Selects per lane; a NaN element leaves that lane's maximum as it was, matching vDSP_maxvi.
    best0 = a > best0 ? a : best0;
    best1 = b > best1 ? b : best1;
  }
  float result = lowest;
  for (; n < N; ++n)
    if (A[n] > result) result = A[n];
  // For N below 8 the lanes still hold −infinity and cannot change the result.
  for (vDSP_Length lane = 0; lane < kLanes; ++lane) {
    if (best0[lane] > result) result = best0[lane];
    if (best1[lane] > result) result = best1[lane];
  }
  *C = result;
}

void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C,
               vDSP_Stride IC, vDSP_Length N) {
  if (IA == 1 && IB == 1 && IC == 1) {
    vDSP_Length n = 0;
    // Each group of four is loaded before it is stored, so C may be the same array as A or B.
    for (; n + kLanes <= N; n += kLanes) store4(C + n, load4(A + n) * load4(B + n));
    for (; n < N; ++n) C[n] = A[n] * B[n];
    return;
  }
  for (vDSP_Length n = 0; n < N; ++n) {
    const auto i = static_cast<vDSP_Stride>(n);
    C[i * IC] = A[i * IA] * B[i * IB];
  }
}

void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC,
                vDSP_Length N) {
  // Read once up front, so writing C cannot change the factor even when B points into it.
  const float factor = *B;
  if (IA == 1 && IC == 1) {
    const Float4 factors = {factor, factor, factor, factor};
    vDSP_Length n = 0;
    for (; n + kLanes <= N; n += kLanes) store4(C + n, load4(A + n) * factors);
    for (; n < N; ++n) C[n] = A[n] * factor;
    return;
  }
  for (vDSP_Length n = 0; n < N; ++n) {
    const auto i = static_cast<vDSP_Stride>(n);
    C[i * IC] = A[i * IA] * factor;
  }
}

namespace {

// The first `count` values of the window of `N` points.
std::vector<float> hannWindow(vDSP_Length N, vDSP_Length count, bool normalised) {
  // 1 − cos has a mean square of 1.5 over a full period, so k² = 2/3 brings it to 1.
  const double k = normalised ? std::sqrt(2.0 / 3.0) : 0.5;
  std::vector<float> window(count);
  for (vDSP_Length n = 0; n < count; ++n) {
    // Dividing by N, not N − 1, makes the window periodic: N = 4 with k = 0.5 gives 0, 0.5, 1,
    // 0.5. A half window uses the full N too, so it is exactly the start of the full one.
    const double phase = 2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(N);
    window[n] = static_cast<float>(k * (1 - std::cos(phase)));
  }
  return window;
}

}  // namespace

void vDSP_hann_window(float* C, vDSP_Length N, int Flag) {
  const bool normalised = (Flag & vDSP_HANN_NORM) != 0;
  // The half count rounds up: 5 gives 3 and 4 gives 2, so for an even N the peak at N / 2 is not
  // written.
  const vDSP_Length count = (Flag & vDSP_HALF_WINDOW) != 0 ? (N + 1) / 2 : N;
  // An analysis asks for the same window buffer after buffer: the windows of
  // power-of-two sizes up to 2^16 (the FFT's) are kept, one per size and kind
  // (a few MB at most).
  const bool powerOfTwo = N != 0 && (N & (N - 1)) == 0 && N <= (vDSP_Length{1} << 16);
  // Other sizes are computed afresh on each call and cannot grow the cache. N = 0 comes here too,
  // with a count of 0, and writes nothing.
  if (!powerOfTwo) {
    const auto window = hannWindow(N, count, normalised);
    std::copy(window.begin(), window.end(), C);
    return;
  }
  static std::mutex mutex;
  static std::map<std::pair<vDSP_Length, int>, std::shared_ptr<const std::vector<float>>> kept;
  std::shared_ptr<const std::vector<float>> window;
  {
    std::lock_guard lock(mutex);
    // The key drops flag bits that do not affect the window, so equal windows share one entry.
    auto& slot = kept[{N, Flag & (vDSP_HANN_NORM | vDSP_HALF_WINDOW)}];
    // Computed with the lock held: a second thread asking for the same window waits, then finds
    // it. If this throws, the slot stays empty and the next call tries again.
    if (!slot) slot = std::make_shared<const std::vector<float>>(hannWindow(N, count, normalised));
    window = slot;
  }
  // The shared pointer taken under the lock keeps the values alive, so the copy does not hold up
  // other threads.
  std::copy(window->begin(), window->end(), C);
}

void vDSP_ctoz(const float* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ,
               vDSP_Length N) {
  if (IC == 2 && IZ == 1) {
    float* re = Z->realp;
    float* im = Z->imagp;
    vDSP_Length n = 0;
    // N counts pairs, so 2N floats are read: 1, 2, 3, 4 with N = 2 gives real parts 1, 3 and
    // imaginary parts 2, 4.
    for (; n + kBlock <= N; n += kBlock) {
      float evens[kBlock], odds[kBlock];
      for (vDSP_Length j = 0; j < kBlock; ++j) {
        evens[j] = C[2 * (n + j)];
        odds[j] = C[2 * (n + j) + 1];
      }
      for (vDSP_Length j = 0; j < kBlock; ++j) {
        re[n + j] = evens[j];
        im[n + j] = odds[j];
      }
    }
    for (; n < N; ++n) {
      re[n] = C[2 * n];
      im[n] = C[2 * n + 1];
    }
    return;
  }
  for (vDSP_Length n = 0; n < N; ++n) {
    const auto i = static_cast<vDSP_Stride>(n);
    Z->realp[i * IZ] = C[i * IC];
    Z->imagp[i * IZ] = C[i * IC + 1];
  }
}

void vDSP_zvzsml(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B,
                 const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length N) {
  const float br = B->realp[0];
  const float bi = B->imagp[0];
  if (IA == 1 && IC == 1) {
    const float* ar = A->realp;
    const float* ai = A->imagp;
    float* cr = C->realp;
    float* ci = C->imagp;
    for (vDSP_Length n = 0; n < N; ++n) {
      // Both parts are read before either store, because cr may be ar. (1 + 2i)(3 + 4i) gives 3 −
      // 8 = −5 and 4 + 6 = 10.
      const float r = ar[n], i = ai[n];
      cr[n] = r * br - i * bi;
      ci[n] = r * bi + i * br;
    }
    return;
  }
  for (vDSP_Length n = 0; n < N; ++n) {
    const auto i = static_cast<vDSP_Stride>(n);
    const float ar = A->realp[i * IA];
    const float ai = A->imagp[i * IA];
    C->realp[i * IC] = ar * br - ai * bi;
    C->imagp[i * IC] = ar * bi + ai * br;
  }
}

void vDSP_zvmags(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC,
                 vDSP_Length N) {
  if (IA == 1 && IC == 1) {
    const float* re = A->realp;
    const float* im = A->imagp;
    vDSP_Length n = 0;
    for (; n + kBlock <= N; n += kBlock) {
      float block[kBlock];
      for (vDSP_Length j = 0; j < kBlock; ++j)
        block[j] = re[n + j] * re[n + j] + im[n + j] * im[n + j];
      for (vDSP_Length j = 0; j < kBlock; ++j) C[n + j] = block[j];
    }
    for (; n < N; ++n) C[n] = re[n] * re[n] + im[n] * im[n];
    return;
  }
  // A stride of 2 alone does not prove interleaving; the imaginary pointer must also sit one float
  // after the real one.
  if (IA == 2 && IC == 1 && A->imagp == A->realp + 1) {
    // Interleaved pairs (split form with a stride of 2): one contiguous array.
    const float* x = A->realp;
    vDSP_Length n = 0;
    for (; n + kLanes <= N; n += kLanes) {
      const Float4 a = load4(x + 2 * n), b = load4(x + 2 * n + kLanes);
      const Float4 aa = a * a, bb = b * b;
      // The shuffles gather the squared real parts and the squared imaginary parts in order: pairs
      // (1, 2), (3, 4) give 1 + 4 = 5 and 9 + 16 = 25.
      store4(C + n, __builtin_shufflevector(aa, bb, 0, 2, 4, 6) +
                        __builtin_shufflevector(aa, bb, 1, 3, 5, 7));
    }
    for (; n < N; ++n) C[n] = x[2 * n] * x[2 * n] + x[2 * n + 1] * x[2 * n + 1];
    return;
  }
  for (vDSP_Length n = 0; n < N; ++n) {
    const auto i = static_cast<vDSP_Stride>(n);
    const float re = A->realp[i * IA];
    const float im = A->imagp[i * IA];
    C[i * IC] = re * re + im * im;
  }
}

}  // namespace platform::accelerate
