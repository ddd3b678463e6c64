#pragma once
// What the simulated input device hears: by default every device channel
// carries a tone of its own (channel k a sine of amplitude toneAmplitude at
// toneFrequency(k)), so a test can tell the channels apart in what is
// recorded; or the samples a test gives (a file's, say), looped, device
// channel c carrying the given channel c and the others silence.
// Safe from any thread.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/format/AudioChannels.h"

namespace platform::audio {

class SimulatedInputSignal {
 public:
  static constexpr float toneAmplitude = 0.5f;
  // 220 Hz times (k + 1): 220, 440, 660, 880 Hz...
  static double toneFrequency(uint32_t channel) { return 220.0 * (channel + 1); }

  // Back to a tone per channel.
  void useTones();
  // Loops `samples` (one vector per channel, all of one length; an empty
  // one stands for silence).
  void useSamples(AudioChannels samples);

  // `channels` device channels of `frames` samples starting at `sampleTime`
  // at `sampleRate` Hz.
  AudioChannels render(uint32_t channels, uint32_t frames, int64_t sampleTime,
                       double sampleRate) const;
  // The same into `out` (its channels, each of `frames` samples): no
  // allocation, for the render thread.
  void renderInto(AudioChannels& out, uint32_t frames, int64_t sampleTime,
                  double sampleRate) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const AudioChannels> samples_;  // none: tones
};

}  // namespace platform::audio
