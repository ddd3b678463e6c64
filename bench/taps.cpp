// The analysis taps' per-buffer work on the main queue: the spectrum of one
// buffer, side by side with the same spectrum on FFTW with a reused measured
// plan, and the level of a stereo buffer. Compare BM_Spectrum/N with
// BM_SpectrumFFTWReusedPlan/N, interleaved and repeated on a shared machine,
// as bench/taps_vs_fftw.sh does.

#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "VoradEri/Taps/FFTTap.h"
#include "platform/accelerate/vDSP.h"
#include "platform/accelerate/vDSPFFT.h"

namespace {

std::vector<float> tone(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = std::sin(0.05f * static_cast<float>(i));
  return samples;
}

// The tap's spectrum of one buffer, as it runs per buffer: the checks, the
// plan's lookup and a new result each time.
void BM_Spectrum(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const auto samples = tone(frames);
  // The size's plan is made before timing, as the peer's is.
  benchmark::DoNotOptimize(
      VoradEri::FFTTap::spectrum(samples.data(), 1, frames, true, 0, std::nullopt));
  platform::accelerate::waitForMeasuredFFTPlan(
      static_cast<platform::accelerate::vDSP_Length>(std::countr_zero(frames)));
  for (auto _ : state) {
    auto spectrum = VoradEri::FFTTap::spectrum(samples.data(), 1, frames, true, 0, std::nullopt);
    benchmark::DoNotOptimize(spectrum);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Spectrum)->RangeMultiplier(2)->Range(512, 8192);

// The same spectrum (normalised Hann window, FFT, squared magnitudes scaled
// by 1/half, normalised to the largest) straight on FFTW as fast as it goes:
// an FFTW_MEASURE plan, the window and the arrays made once, the real
// transform, and its loops written as four-float vectors. The 0 Hz
// and half-rate terms share bin 0, as the packed transform leaves them.
void BM_SpectrumFFTWReusedPlan(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::size_t half = n / 2;
  const auto samples = tone(n);
  std::vector<float> window(n);
  for (std::size_t i = 0; i < n; ++i)
    window[i] = static_cast<float>(std::sqrt(2.0 / 3.0) *
                                   (1 - std::cos(2 * std::numbers::pi * double(i) / double(n))));
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(half + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_MEASURE);
  std::vector<float> magnitudes(half);
  // Four floats at a time in one vector register, written so (as the
  // library's loops are), which is as fast at -O2 as at -O3.
  using Float4 = float __attribute__((vector_size(16)));
  auto load = [](const float* p) {
    Float4 lanes;
    std::memcpy(&lanes, p, sizeof lanes);
    return lanes;
  };
  auto store = [](float* p, Float4 lanes) { std::memcpy(p, &lanes, sizeof lanes); };
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; i += 4) store(in + i, load(samples.data() + i) * load(window.data() + i));
    fftwf_execute(plan);
    const float* X = &out[0][0];
    float* m = magnitudes.data();
    for (std::size_t k = 0; k < half; k += 4) {
      const Float4 a = load(X + 2 * k), b = load(X + 2 * k + 4);
      const Float4 aa = a * a, bb = b * b;
      store(m + k, __builtin_shufflevector(aa, bb, 0, 2, 4, 6) +
                       __builtin_shufflevector(aa, bb, 1, 3, 5, 7));
    }
    m[0] = X[0] * X[0] + X[2 * half] * X[2 * half];
    Float4 largest0 = {}, largest1 = {};
    for (std::size_t k = 0; k < half; k += 8) {
      const Float4 a = load(m + k), b = load(m + k + 4);
      largest0 = a > largest0 ? a : largest0;
      largest1 = b > largest1 ? b : largest1;
    }
    float largest = 0;
    for (int lane = 0; lane < 4; ++lane) largest = std::max({largest, largest0[lane], largest1[lane]});
    const float scale = 2.0f / static_cast<float>(half);
    const float factor = largest > 0 ? 1.0f / largest : scale * scale;
    const Float4 factors = {factor, factor, factor, factor};
    for (std::size_t k = 0; k < half; k += 4) store(m + k, load(m + k) * factors);
    benchmark::DoNotOptimize(magnitudes.data());
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_SpectrumFFTWReusedPlan)->RangeMultiplier(2)->Range(512, 8192);

void BM_StereoLevel(benchmark::State& state) {
  const auto samples = tone(1024);
  for (auto _ : state) {
    float left = 0, right = 0;
    platform::accelerate::vDSP_rmsqv(samples.data(), 1, &left, samples.size());
    platform::accelerate::vDSP_rmsqv(samples.data(), 1, &right, samples.size());
    benchmark::DoNotOptimize(left + right);
  }
}
BENCHMARK(BM_StereoLevel);

}  // namespace
