#pragma once
// Second-order IIR filter sections (the audio-EQ cookbook shapes) used by the
// filter, equaliser and delay units. Coefficients are computed on the
// caller's thread or the render thread; one `Biquad` keeps the state of every
// channel and is used by one render thread at a time.

#include <cstdint>
#include <vector>

namespace platform::audio {

struct BiquadCoefficients {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

  // Every shape takes the rate in Hz and a frequency that is kept below the
  // Nyquist frequency and above 1 Hz; `q` and gains are bounded to values
  // that keep the section stable.
  static BiquadCoefficients lowPass(double sampleRate, double frequency, double q);
  static BiquadCoefficients highPass(double sampleRate, double frequency, double q);
  // A band pass of constant peak gain 1, `octaves` wide.
  static BiquadCoefficients bandPass(double sampleRate, double frequency, double octaves);
  static BiquadCoefficients lowShelf(double sampleRate, double frequency, double gainDB);
  static BiquadCoefficients highShelf(double sampleRate, double frequency, double gainDB);
  static BiquadCoefficients peaking(double sampleRate, double frequency, double q, double gainDB);

  bool operator==(const BiquadCoefficients&) const = default;
};

class Biquad {
 public:
  void setCoefficients(const BiquadCoefficients& coefficients) { c_ = coefficients; }
  const BiquadCoefficients& coefficients() const { return c_; }

  // Filters `frames` samples of each of `channelCount` planes in place.
  void process(float* const* channels, uint32_t channelCount, uint32_t frames);
  // Forgets the past samples of every channel.
  void reset() { state_.clear(); }

 private:
  struct State {
    double z1 = 0, z2 = 0;
  };
  BiquadCoefficients c_;
  std::vector<State> state_;
};

}  // namespace platform::audio
