#pragma once
// What a capture device has delivered and the engine has not yet taken:
// interleaved float frames in a ring of fixed size, written by the device's
// thread and read by the render thread, one of each at a time, without a
// lock or allocation. A full ring drops the newest frames (counted, and each
// run of writes that drop is an overrun of the capture, added to the
// counter given, as a device's own overrun is). The
// reader gets silence until `primeFrames` are held, so that the two threads'
// jitter doesn't cut gaps into the sound; when it finds too few frames it
// gets silence for the rest and waits for the ring to fill up again.

#include <atomic>
#include <cstdint>
#include <vector>

namespace platform::audio {

class CaptureRing {
 public:
  CaptureRing(uint32_t channels, uint32_t capacityFrames, uint32_t primeFrames,
              std::atomic<uint64_t>* overruns = nullptr);

  uint32_t channels() const { return channels_; }
  // The device thread: `frames` interleaved frames.
  void write(const float* interleaved, uint32_t frames);
  // The render thread: `frames` frames into one vector per channel (each at
  // least `frames` long), silence past what is there. Answers the frames
  // that were there.
  uint32_t read(std::vector<std::vector<float>>& channels, uint32_t frames);

  uint64_t framesDropped() const { return dropped_.load(); }

 private:
  const uint32_t channels_;
  const uint64_t capacity_;
  const uint64_t prime_;
  bool primed_ = false;  // the reader's
  std::vector<float> samples_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t>* const overruns_;
  bool overflowing_ = false;  // the writer's
};

}  // namespace platform::audio
