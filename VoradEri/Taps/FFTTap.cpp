#include "VoradEri/Taps/FFTTap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "platform/accelerate/vDSPFFT.h"
#include "platform/accelerate/vDSPVector.h"

namespace VoradEri {

using namespace platform::accelerate;

FFTTap::FFTSetupForBinCount::FFTSetupForBinCount(FFTValidBinCount count)
    : log2n(static_cast<uint64_t>(count) + 1), binCount(static_cast<int64_t>(rawValue(count))) {}

std::shared_ptr<FFTTap> FFTTap::make(std::shared_ptr<Node> input, uint32_t bufferSize,
                                     std::optional<FFTValidBinCount> binCount, Handler handler) {
  return std::shared_ptr<FFTTap>(
      new FFTTap(std::move(input), bufferSize, binCount, std::move(handler)));
}

FFTTap::FFTTap(std::shared_ptr<Node> input, uint32_t bufferSize,
               std::optional<FFTValidBinCount> binCount, Handler handler)
    : BaseTap(std::move(input), bufferSize),
      fftData_(binCount ? static_cast<std::size_t>(rawValue(*binCount)) : bufferSize, 0.0f),
      fftSetupForBinCount_(binCount ? std::optional(FFTSetupForBinCount(*binCount)) : std::nullopt),
      handler_(handler ? std::move(handler) : Handler([](const std::vector<float>&) {})) {}

std::vector<float> FFTTap::fftData() const {
  std::lock_guard hold(lock());
  return fftData_;
}

void FFTTap::setFFTData(std::vector<float> data) {
  std::lock_guard hold(lock());
  fftData_.swap(data);
}

bool FFTTap::isNormalized() const {
  std::lock_guard hold(lock());
  return isNormalized_;
}

void FFTTap::setIsNormalized(bool normalized) {
  std::lock_guard hold(lock());
  isNormalized_ = normalized;
}

uint32_t FFTTap::zeroPaddingFactor() const {
  std::lock_guard hold(lock());
  return zeroPaddingFactor_;
}

void FFTTap::setZeroPaddingFactor(uint32_t factor) {
  std::lock_guard hold(lock());
  zeroPaddingFactor_ = factor;
}

void FFTTap::stop() {
  BaseTap::stop();
  std::lock_guard hold(lock());
  std::fill(fftData_.begin(), fftData_.end(), 0.0f);
}

void FFTTap::analyzeBuffer(const platform::audio::AVAudioPCMBuffer& buffer,
                           const platform::audio::AVAudioTime&) {
  const ChannelSamples samples = channelSamples(buffer, 0);
  if (samples.first == nullptr) return;
  auto result = spectrum(samples.first, samples.stride, buffer.frameLength(), isNormalized_,
                         zeroPaddingFactor_, fftSetupForBinCount_);
  if (!result) return;
  fftData_ = *result;
  // The handler gets its own copy: it may set or clear `fftData` while it runs.
  handler_(*result);
}

namespace {

// What one spectrum works with. A thread analysing buffer after buffer
// keeps it (the window made again, and the setup, only when the size
// changes) for sizes up to 2^16 points; larger ones are freed after each
// spectrum.
//
// The windowed samples and the window share one aligned block, the window
// placed half a page (mod 4 KiB) away from the windowed samples: arrays a
// whole number of pages apart make the loads of the windowing pass wait on
// its stores to the same low address bits, which at some sizes costs more
// than the pass itself.
struct SpectrumScratch {
  // The windowed samples, which the transform turns into its packed result.
  float* windowed = nullptr;
  float* window = nullptr;
  std::size_t points = 0;
  FFTSetup setup = nullptr;
  uint64_t setupLog2n = 0;

  static constexpr std::align_val_t alignment{64};
  static constexpr std::size_t pageFloats = 4096 / sizeof(float);

  SpectrumScratch() = default;
  SpectrumScratch(const SpectrumScratch&) = delete;
  SpectrumScratch& operator=(const SpectrumScratch&) = delete;
  ~SpectrumScratch() {
    vDSP_destroy_fftsetup(setup);
    ::operator delete(windowed, alignment);
  }

  // The arrays for n points, the window made anew when n changed.
  void arraysFor(std::size_t n) {
    if (points == n) return;
    ::operator delete(windowed, alignment);
    windowed = window = nullptr;
    points = 0;
    const std::size_t pad = (pageFloats / 2 + pageFloats - n % pageFloats) % pageFloats;
    windowed = static_cast<float*>(::operator new((2 * n + pad) * sizeof(float), alignment));
    window = windowed + n + pad;
    vDSP_hann_window(window, n, vDSP_HANN_NORM);
    points = n;
  }

  // A setup serving 2^log2n points; nullptr when none can be made.
  FFTSetup setupFor(uint64_t log2n) {
    if (setup == nullptr || setupLog2n < log2n) {
      vDSP_destroy_fftsetup(setup);
      setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
      setupLog2n = log2n;
    }
    return setup;
  }
};
constexpr std::size_t keptScratchPoints = std::size_t{1} << 16;

}  // namespace

std::optional<std::vector<float>> FFTTap::spectrum(
    const float* samples, std::ptrdiff_t stride, uint32_t frameLength, bool isNormalized,
    uint32_t zeroPaddingFactor, const std::optional<FFTSetupForBinCount>& setupForBinCount) {
  if (frameLength == 0) return std::vector<float>{};
  // Computed wide: a padded length past 32 bits is simply too large below.
  const uint64_t padded = uint64_t{frameLength} + uint64_t{zeroPaddingFactor} * frameLength;
  uint64_t log2n = 0;
  if (!setupForBinCount || padded < static_cast<uint64_t>(setupForBinCount->binCount)) {
    log2n = std::has_single_bit(padded)
                ? static_cast<uint64_t>(std::countr_zero(padded))
                : static_cast<uint64_t>(std::llround(std::log2(static_cast<double>(padded))));
  } else {
    log2n = setupForBinCount->log2n + 1;
  }
  if (log2n > kFFTMaximumLog2n) return std::nullopt;
  const std::size_t n = std::size_t{1} << log2n;
  const std::size_t half = n / 2;

  thread_local SpectrumScratch kept;
  SpectrumScratch once;
  SpectrumScratch& scratch = n <= keptScratchPoints ? kept : once;
  FFTSetup setup = scratch.setupFor(log2n);
  if (setup == nullptr) return std::nullopt;
  scratch.arraysFor(n);
  // Windowed straight from the samples (any stride); the padding stays zero.
  const std::size_t used = std::min<std::size_t>(n, frameLength);
  vDSP_vmul(samples, stride, scratch.window, 1, scratch.windowed, 1, used);
  std::fill(scratch.windowed + used, scratch.windowed + n, 0.0f);

  // The windowed samples as they lie are the split form with a stride of 2:
  // even samples the real parts, odd ones the imaginary parts.
  DSPSplitComplex packed{scratch.windowed, scratch.windowed + 1};
  vDSP_fft_zrip(setup, &packed, 2, log2n, kFFTDirection_Forward);

  // |X / half|²: the squared magnitudes first and the 1/half² after, in
  // one scaling with the normalisation (which makes it moot).
  std::vector<float> magnitudes(half);
  vDSP_zvmags(&packed, 2, magnitudes.data(), 1, half);
  const float binScale = 1.0f / static_cast<float>(half);
  float scale = binScale * binScale;
  if (isNormalized && half > 0) {
    float largest = 0;
    vDSP_maxv(magnitudes.data(), 1, &largest, half);
    // A silent buffer has nothing to scale to: its zeros stay zeros.
    if (std::isfinite(largest) && largest > 0) {
      // The factor that takes the largest to exactly 1 (1/largest rounded
      // may miss it by one step).
      scale = 1.0f / largest;
      if (largest * scale < 1.0f) scale = std::nextafter(scale, 2 * scale);
      if (largest * scale > 1.0f) scale = std::nextafter(scale, 0.0f);
    }
  }
  vDSP_vsmul(magnitudes.data(), 1, &scale, magnitudes.data(), 1, half);
  return magnitudes;
}

}  // namespace VoradEri
