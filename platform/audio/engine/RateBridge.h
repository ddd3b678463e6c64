#pragma once
// (ours) The input node's slices, at its device's rate, made into the
// engine's rate on the connection that takes them, as the platform's mixer
// converts an input of another rate (libsoxr). Made off the render thread
// with room for the largest slice a pass asks for; a pass converts without
// allocating. The rendering thread's alone once made.

#include <cstdint>
#include <memory>

#include "platform/audio/dsp/PlanarFifo.h"
#include "platform/audio/dsp/PlanarResampler.h"
#include "platform/audio/format/AudioChannels.h"

namespace platform::audio {

class RateBridge {
 public:
  // From `from` Hz to `to` Hz in `channels` channels, for slices of up to
  // `maximumFrames` frames either side; nullptr when libsoxr refuses.
  static std::unique_ptr<RateBridge> make(double from, double to, uint32_t channels,
                                          uint32_t maximumFrames);
  bool bridges(double from, double to, uint32_t channels) const {
    return from == from_ && to == to_ && channels == channels_;
  }
  double from() const { return from_; }
  double to() const { return to_; }

  // `frames` frames of `in` in; `outFrames` frames of the stream out into
  // `out` (planes at least that long). The first slice starts with silence
  // as long as the filter's delay and a small cushion, so that the
  // rounding of later slices never leaves one short; a slice found short all
  // the same gets its silence first, delaying what follows rather than
  // cutting into it.
  void convert(const AudioChannels& in, uint32_t frames, AudioChannels& out, uint32_t outFrames);

 private:
  RateBridge(double from, double to, uint32_t channels, size_t capacity)
      : from_(from), to_(to), channels_(channels), fifo_(channels, capacity), inputs_(channels) {}
  double from_;
  double to_;
  uint32_t channels_;
  std::unique_ptr<PlanarResampler> resampler_;
  PlanarFifo fifo_;
  std::vector<const float*> inputs_;
  bool started_ = false;
};

}  // namespace platform::audio
