#pragma once
// What a capture device has delivered and the engine has not yet taken:
// interleaved float frames in a ring of fixed size, written by the device's
// thread and read by the render thread, one of each at a time, without a
// lock or allocation. A full ring drops the newest frames (counted). The
// reader gets silence until `primeFrames` are held, so that the two threads'
// jitter doesn't cut gaps into the sound; when it finds too few frames it
// gets silence for the rest and waits for the ring to fill up again.
// Either loss (a full ring, a ring found short once filled) is an overrun:
// one per run of them, added to the counter given (the device's), and said
// in one log line, on the device's thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {

class CaptureRing {
 public:
  // `overruns`, when given, must outlive the ring's use; `name` (the
  // device's) is for the log.
  CaptureRing(uint32_t channels, uint32_t capacityFrames, uint32_t primeFrames,
              std::atomic<uint64_t>* overruns = nullptr, std::string name = "capture");

  uint32_t channels() const { return channels_; }
  // The device thread: `frames` interleaved frames.
  void write(const float* interleaved, uint32_t frames);
  // The render thread: `frames` frames into one vector per channel (each at
  // least `frames` long), silence past what is there. Answers the frames
  // that were there.
  uint32_t read(std::vector<std::vector<float>>& channels, uint32_t frames);

  uint64_t framesDropped() const { return dropped_.load(); }
  // Runs of frames lost so far, either way.
  uint64_t overruns() const { return overruns_.load(); }

 private:
  const uint32_t channels_;
  const uint64_t capacity_;
  const uint64_t prime_;
  bool primed_ = false;  // the reader's
  std::vector<float> samples_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> short_{0};  // frames the reader found missing
  std::atomic<uint64_t> overruns_{0};
  std::atomic<uint64_t>* const sharedOverruns_;
  const std::string name_;
  bool dropping_ = false;  // the writer's: the last write did not fit
  uint64_t reported_ = 0;  // the writer's: overruns already logged

  void overran();
};

}  // namespace platform::audio
