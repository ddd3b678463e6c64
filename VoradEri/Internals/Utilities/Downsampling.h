#pragma once
// Reducing an array of samples to about a given count, e.g. for drawing a
// waveform.

#include <cstddef>
#include <vector>

namespace VoradEri {

// With N values and a requested count n: decimation D = N / n, M = (N − 2) / D
// outputs, output i the mean of inputs i × D and i × D + 1. Empty unless
// 1 ≤ n ≤ N and N ≥ 2. 1000 values to 100 give 99 outputs.
std::vector<float> downsampled(const std::vector<float>& values, std::size_t toCount);

}  // namespace VoradEri
