#pragma once
// The slices a tapped node hands its tap, between the render thread (one
// producer) and the tap's own delivery thread (one consumer): a ring of a
// fixed number of slots whose storage grows to the largest slice seen and is
// then reused, so a steady pass copies its slice in without allocating or
// locking. A full ring refuses the slice.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AudioChannels.h"

namespace platform::audio {

class TapFeed {
 public:
  struct Slice {
    AudioChannels samples;  // each channel at least `frames` long
    uint32_t frames = 0;
    int64_t sampleTime = 0;
    std::shared_ptr<const AVAudioFormat> busFormat;
  };

  // `slots` slots, each ready for `channels` × `frames` (more grows it).
  TapFeed(size_t slots, uint32_t channels, uint32_t frames) : slots_(std::max<size_t>(slots, 2)) {
    for (auto& slot : slots_) slot.samples.assign(channels, std::vector<float>(frames));
  }

  // Render thread: a copy of `frames` frames of `output`; false when full.
  bool push(const AudioChannels& output, uint32_t frames, int64_t sampleTime,
            const std::shared_ptr<const AVAudioFormat>& busFormat) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= slots_.size()) return false;
    Slice& slot = slots_[tail % slots_.size()];
    if (slot.samples.size() != output.size()) slot.samples.resize(output.size());
    for (size_t c = 0; c < output.size(); ++c) {
      auto& channel = slot.samples[c];
      if (channel.size() < frames) channel.resize(frames);
      std::copy_n(output[c].begin(), std::min<size_t>(frames, output[c].size()), channel.begin());
    }
    slot.frames = frames;
    slot.sampleTime = sampleTime;
    if (slot.busFormat != busFormat) slot.busFormat = busFormat;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Delivery thread: the oldest slice, or nullptr; `pop` once done with it.
  const Slice* front() const {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return nullptr;
    return &slots_[head % slots_.size()];
  }
  void pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

 private:
  std::vector<Slice> slots_;
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
};

}  // namespace platform::audio
