#pragma once
// The signal path of the dynamics processor unit: a level follower (attack
// and release times) drives a gain computer that compresses levels above
// the threshold towards threshold + head room, expands levels below the
// expansion threshold by the expansion ratio, and adds the master gain.
// Used by one render thread at a time; the meters it reports are plain
// numbers the unit copies into its read-only parameters.

#include <cstdint>

namespace platform::audio {

class DynamicsKernel {
 public:
  struct Settings {
    float threshold = -20.0f;         // dB
    float headRoom = 5.0f;            // dB
    float expansionRatio = 2.0f;      // 1...50
    float expansionThreshold = 2.0f;  // 1...50, see `expansionLevel`
    float attackTime = 0.001f;        // s
    float releaseTime = 0.05f;        // s
    float masterGain = 0.0f;          // dB
  };
  struct Meters {
    float compressionAmount = 0;   // dB of gain change from compression (≤ 0)
    float inputAmplitude = -120;   // dB of the followed input level
    float outputAmplitude = -120;  // dB of the output level
  };

  // The level in dBFS below which expansion acts: the range 1...50 spreads
  // over -98...0 dBFS, so the default 2 touches only near-silence.
  static double expansionLevel(double expansionThreshold);

  // Processes `frames` samples of each plane in place; all channels share
  // one gain, taken from the loudest of them.
  void process(float* const* channels, uint32_t channelCount, uint32_t frames, double sampleRate,
               const Settings& settings);
  void reset() { envelope_ = 0; }
  const Meters& meters() const { return meters_; }

 private:
  double envelope_ = 0;
  Meters meters_;
};

}  // namespace platform::audio
