#pragma once
// The slices a tapped node hands its tap, between the render thread (one
// producer) and the tap's own delivery thread (one consumer). The cushion is
// a duration: a ring of frames (one plane per channel) of a fixed capacity,
// whatever size the slices have, with a bounded record of the slices in it
// (their lengths, times and formats). A steady pass copies its slice in
// without allocating or locking; a slice that does not fit is refused.
// Only a slice of more channels or frames than the ring was made for, met
// while the ring is empty, regrows it (on the render thread, once).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AudioChannels.h"

namespace platform::audio {

class TapFeed {
 public:
  struct Slice {
    uint64_t start = 0;  // the first frame's place in the ring's stream
    uint32_t frames = 0;
    uint32_t channels = 0;
    int64_t sampleTime = 0;
    std::shared_ptr<const AVAudioFormat> busFormat;
  };

  // Room for `capacityFrames` frames of `channels` channels, in slices of
  // 32 frames or more on average.
  TapFeed(size_t capacityFrames, uint32_t channels)
      : capacity_(std::max<size_t>(capacityFrames, 1)),
        planes_(std::max(1u, channels), std::vector<float>(capacity_)),
        slices_(std::max<size_t>(64, capacity_ / 32)) {}

  size_t capacityFrames() const { return capacity_; }

  // Render thread: a copy of `frames` frames of `output`; false when it
  // doesn't fit.
  bool push(const AudioChannels& output, uint32_t frames, int64_t sampleTime,
            const std::shared_ptr<const AVAudioFormat>& busFormat) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (tail - head >= slices_.size()) return false;
    if (output.size() > planes_.size() || frames > capacity_) {
      if (tail != head) return false;
      // Empty: the delivery thread reads nothing of the ring now.
      capacity_ = std::max<size_t>(capacity_, frames);
      planes_.resize(std::max(planes_.size(), output.size()));
      for (auto& plane : planes_) plane.resize(capacity_);
    }
    if (frames > capacity_ - (written_ - taken_.load(std::memory_order_acquire))) return false;
    const size_t at = written_ % capacity_;
    const size_t first = std::min<size_t>(frames, capacity_ - at);
    for (size_t c = 0; c < output.size(); ++c) {
      const auto& from = output[c];
      const size_t have = std::min<size_t>(frames, from.size());
      const size_t head1 = std::min(first, have);
      std::copy_n(from.begin(), head1, planes_[c].begin() + static_cast<ptrdiff_t>(at));
      if (have > first) std::copy_n(from.begin() + static_cast<ptrdiff_t>(first), have - first,
                                    planes_[c].begin());
    }
    Slice& slot = slices_[tail % slices_.size()];
    slot.start = written_;
    slot.frames = frames;
    slot.channels = static_cast<uint32_t>(output.size());
    slot.sampleTime = sampleTime;
    if (slot.busFormat != busFormat) slot.busFormat = busFormat;
    written_ += frames;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Delivery thread: the oldest slice, or nullptr; its samples through
  // `copy`, then `pop` once done with it.
  const Slice* front() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return nullptr;
    return &slices_[head % slices_.size()];
  }
  // The slice's samples into `out` (resized to its channels and frames).
  void copy(const Slice& slice, AudioChannels& out) const {
    out.resize(slice.channels);
    const size_t at = slice.start % capacity_;
    const size_t first = std::min<size_t>(slice.frames, capacity_ - at);
    for (uint32_t c = 0; c < slice.channels; ++c) {
      out[c].resize(slice.frames);
      const auto& plane = planes_[c];
      std::copy_n(plane.begin() + static_cast<ptrdiff_t>(at), first, out[c].begin());
      std::copy_n(plane.begin(), slice.frames - first,
                  out[c].begin() + static_cast<ptrdiff_t>(first));
    }
  }
  // Delivery thread: how many slices wait behind the oldest, and their
  // frames.
  std::pair<uint64_t, uint64_t> behindFront() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    uint64_t frames = 0;
    for (size_t at = head + 1; at < tail; ++at) frames += slices_[at % slices_.size()].frames;
    return {tail > head ? tail - head - 1 : 0, frames};
  }
  void pop() {
    const size_t head = head_.load(std::memory_order_relaxed);
    const Slice& slice = slices_[head % slices_.size()];
    taken_.store(slice.start + slice.frames, std::memory_order_release);
    head_.store(head + 1, std::memory_order_release);
  }

 private:
  size_t capacity_;  // the producer's to change, only while the ring is empty
  std::vector<std::vector<float>> planes_;
  std::vector<Slice> slices_;
  uint64_t written_ = 0;  // the producer's: frames pushed so far
  std::atomic<uint64_t> taken_{0};  // frames the consumer is done with
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

}  // namespace platform::audio
