#pragma once
// A tap that turns channel 0 of every tapped buffer into a spectrum: the
// squared magnitudes of a Hann-windowed real forward FFT, scaled by
// 1 ÷ (FFT size ÷ 2) and, when `isNormalized`, by 1 ÷ their largest value
// (a silent buffer stays all zeros). The spectrum has FFT size ÷ 2 values.
//
// FFT size: 2 to the power of log2 of the padded length
// (frame length × (1 + `zeroPaddingFactor`)), rounded to the nearest whole
// number; with a requested bin count and a padded length of at least that
// count, twice the bin count instead. Samples past the frame length are
// zeros; samples past the FFT size are not used. A buffer of no frames gives
// an empty spectrum; one whose FFT size would exceed 2^24 points is skipped
// (nothing changes, no handler call).
//
// The analysis and the handler run on the main queue with the tap's lock
// held (see BaseTap); the readers and setters below take the same lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "VoradEri/Taps/BaseTap.h"
#include "VoradEri/Taps/FFTValidBinCount.h"

namespace VoradEri {

class FFTTap : public BaseTap {
 public:
  using Handler = std::function<void(const std::vector<float>&)>;

  struct FFTSetupForBinCount {
    explicit FFTSetupForBinCount(FFTValidBinCount count);
    uint64_t log2n = 0;
    int64_t binCount = 0;
  };

  // `fftData` starts as zeros: `binCount` of them when a bin count is given,
  // else `bufferSize`.
  static std::shared_ptr<FFTTap> make(
      std::shared_ptr<Node> input, uint32_t bufferSize,
      std::optional<FFTValidBinCount> binCount = std::nullopt,
      Handler handler = [](const std::vector<float>&) {});

  std::vector<float> fftData() const;
  void setFFTData(std::vector<float> data);
  bool isNormalized() const;
  void setIsNormalized(bool normalized);
  uint32_t zeroPaddingFactor() const;
  void setZeroPaddingFactor(uint32_t factor);
  const std::optional<FFTSetupForBinCount>& fftSetupForBinCount() const {
    return fftSetupForBinCount_;
  }

  // BaseTap's stop, then every value of `fftData` is 0; its length stays.
  void stop() override;

  // The spectrum of `frameLength` samples (every `stride`-th float from
  // `samples`); none when no FFT setup can be made for the size.
  static std::optional<std::vector<float>> spectrum(
      const float* samples, std::ptrdiff_t stride, uint32_t frameLength, bool isNormalized,
      uint32_t zeroPaddingFactor, const std::optional<FFTSetupForBinCount>& setupForBinCount);

 protected:
  FFTTap(std::shared_ptr<Node> input, uint32_t bufferSize, std::optional<FFTValidBinCount> binCount,
         Handler handler);
  void analyzeBuffer(const platform::audio::AVAudioPCMBuffer& buffer,
                     const platform::audio::AVAudioTime& time) override;

 private:
  std::vector<float> fftData_;
  bool isNormalized_ = true;
  uint32_t zeroPaddingFactor_ = 0;
  const std::optional<FFTSetupForBinCount> fftSetupForBinCount_;
  Handler handler_;
};

}  // namespace VoradEri
