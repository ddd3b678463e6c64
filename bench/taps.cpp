// The analysis taps' per-buffer work on the main queue: the spectrum of one
// buffer (a new FFT setup, window and arrays each time), side by side with
// the same spectrum on FFTW with a reused plan, and the level of a stereo
// buffer. Compare BM_Spectrum/N with BM_SpectrumFFTWReusedPlan/N.

#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "VoradEri/Taps/FFTTap.h"
#include "platform/accelerate/vDSP.h"

namespace {

std::vector<float> tone(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = std::sin(0.05f * static_cast<float>(i));
  return samples;
}

// The tap's spectrum of one buffer, as it runs per buffer: a setup, the
// window and every array made anew.
void BM_Spectrum(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const auto samples = tone(frames);
  for (auto _ : state) {
    auto spectrum = VoradEri::FFTTap::spectrum(samples.data(), 1, frames, true, 0, std::nullopt);
    benchmark::DoNotOptimize(spectrum);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Spectrum)->RangeMultiplier(2)->Range(512, 8192);

// The same spectrum (normalised Hann window, FFT, squared magnitudes scaled
// by 1/half, normalised to the largest) straight on FFTW, with the plan, the
// window and the arrays made once: the floor the tap is measured against.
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
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
  std::vector<float> magnitudes(half);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) in[i] = samples[i] * window[i];
    fftwf_execute(plan);
    const float scale = 2.0f / static_cast<float>(half);
    float largest = 0;
    for (std::size_t k = 0; k < half; ++k) {
      const float re = out[k][0] * scale, im = (k == 0 ? out[half][0] : out[k][1]) * scale;
      magnitudes[k] = re * re + im * im;
      largest = std::max(largest, magnitudes[k]);
    }
    const float factor = largest > 0 ? 1.0f / largest : 1.0f;
    for (auto& m : magnitudes) m *= factor;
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
