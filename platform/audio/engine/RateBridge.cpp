#include "platform/audio/engine/RateBridge.h"

#include <algorithm>

namespace platform::audio {

namespace {
// Frames held back beyond what a slice takes: a slice that rounds down by
// a frame or two still finds what it needs.
constexpr uint32_t cushionFrames = 32;
}  // namespace

std::unique_ptr<RateBridge> RateBridge::make(double from, double to, uint32_t channels,
                                             uint32_t maximumFrames) {
  if (!(from > 0) || !(to > 0) || channels == 0) return nullptr;
  const double ratio = std::max(1.0, to / from);
  const auto capacity = static_cast<size_t>(maximumFrames * ratio) * 2 + maximumFrames +
                        cushionFrames + 1024;
  std::unique_ptr<RateBridge> bridge(new RateBridge(from, to, channels, capacity));
  bridge->resampler_ = PlanarResampler::make(from, to, channels);
  if (!bridge->resampler_) return nullptr;
  return bridge;
}

void RateBridge::convert(const AudioChannels& in, uint32_t frames, AudioChannels& out,
                         uint32_t outFrames) {
  if (!started_) {
    fifo_.growSilent(cushionFrames);
    started_ = true;
  }
  size_t done = 0;
  while (done < frames && fifo_.room() > 0 && in.size() >= channels_) {
    for (uint32_t c = 0; c < channels_; ++c) inputs_[c] = in[c].data() + done;
    size_t taken = 0;
    float* const* tail = fifo_.tail();
    const long made = resampler_->processInto(inputs_.data(), frames - done, taken, tail,
                                              fifo_.room());
    if (made < 0) break;
    fifo_.grew(static_cast<size_t>(made));
    done += taken;
    if (taken == 0 && made == 0) break;
  }
  const auto ready = static_cast<uint32_t>(std::min<size_t>(fifo_.size(), outFrames));
  fifo_.takePlanar(out, outFrames);  // what waits, then silence
  if (ready == outFrames || ready == 0) return;
  // Short: the silence goes first.
  for (auto& plane : out)
    std::rotate(plane.begin(), plane.begin() + ready, plane.begin() + outFrames);
}

}  // namespace platform::audio
