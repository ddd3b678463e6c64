// The analysis taps' per-buffer work on the main queue: the spectrum of one
// buffer (a new FFT setup, window and arrays each time) and the level of a
// stereo buffer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "VoradEri/Taps/FFTTap.h"
#include "platform/accelerate/vDSP.h"

namespace {

std::vector<float> tone(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = std::sin(0.05f * static_cast<float>(i));
  return samples;
}

void BM_Spectrum(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const auto samples = tone(frames);
  for (auto _ : state) {
    auto spectrum = VoradEri::FFTTap::spectrum(samples.data(), 1, frames, true, 0, std::nullopt);
    benchmark::DoNotOptimize(spectrum);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Spectrum)->Arg(512)->Arg(1024)->Arg(4096);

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
