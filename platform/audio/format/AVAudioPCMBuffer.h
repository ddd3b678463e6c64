#pragma once
// Stand-in for AVAudioPCMBuffer: PCM samples of one format with a fixed frame
// capacity and a frame length that says how many frames hold data.
//
// Non-interleaved formats keep one plane per channel (`stride` 1);
// interleaved formats keep one plane holding every channel (`stride` = the
// channel count). The sample planes are reachable through the accessor of the
// format's sample kind (`floatChannelData` for 32-bit float, `int16ChannelData`,
// `int32ChannelData`); the others answer nullptr. New buffers are zero-filled.
//
// A buffer is used by one thread at a time; the planes stay where they are for
// the life of the buffer.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/format/AVAudioFormat.h"

namespace platform::audio {

using AVAudioFrameCount = uint32_t;
using AVAudioFramePosition = int64_t;

class AVAudioPCMBuffer {
 public:
  // initWithPCMFormat:frameCapacity:. nullptr, as the platform refuses, when
  // the format is missing or not linear PCM, the capacity is 0, or the
  // samples would not fit in memory this process may take for one buffer
  // (`maximumByteSize`).
  static std::shared_ptr<AVAudioPCMBuffer> make(std::shared_ptr<const AVAudioFormat> format,
                                                AVAudioFrameCount frameCapacity);
  // The most sample bytes one buffer may hold.
  static constexpr uint64_t maximumByteSize = uint64_t{1} << 31;

  AVAudioPCMBuffer(const AVAudioPCMBuffer&) = delete;
  AVAudioPCMBuffer& operator=(const AVAudioPCMBuffer&) = delete;

  const std::shared_ptr<const AVAudioFormat>& format() const { return format_; }
  AVAudioFrameCount frameCapacity() const { return frameCapacity_; }
  AVAudioFrameCount frameLength() const { return frameLength_; }
  // Lengths above the capacity are refused (false, length unchanged).
  bool setFrameLength(AVAudioFrameCount length);
  // Samples between one frame and the next within a plane.
  uint32_t stride() const { return stride_; }
  // (ours) Frames about to be written, in every plane (clamped to the
  // capacity): their memory is committed in one call instead of a page fault
  // per page on first touch. Changes no sample; advice the kernel may ignore.
  void prepareFrames(AVAudioFrameCount first, AVAudioFrameCount count) const;

  // One pointer per plane, or nullptr when the format holds other samples.
  float* const* floatChannelData() const;
  int16_t* const* int16ChannelData() const;
  int32_t* const* int32ChannelData() const;

  // The planes as raw bytes, whatever the sample kind (mBytesPerFrame bytes
  // per frame each); the audio file and converter services read and write
  // through them.
  uint8_t* const* rawChannelData() const { return planes_.data(); }
  uint32_t planeCount() const { return static_cast<uint32_t>(planes_.size()); }

 private:
  AVAudioPCMBuffer() = default;

  std::shared_ptr<const AVAudioFormat> format_;
  AVAudioFrameCount frameCapacity_ = 0;
  AVAudioFrameCount frameLength_ = 0;
  uint32_t stride_ = 1;
  // Fresh zero pages, with no pass of their own before the samples are
  // written: calloc for small buffers, a mapping of their own for larger
  // ones (`mapped` bytes), so that their pages go back when they are freed,
  // in whole huge pages for the largest, where a page fault per 4 KiB would
  // cost more than the samples' own work.
  struct FreeStorage {
    FreeStorage() noexcept : mapped(0) {}
    explicit FreeStorage(size_t bytes) noexcept : mapped(bytes) {}
    size_t mapped;
    void operator()(uint8_t* bytes) const;
  };
  std::unique_ptr<uint8_t, FreeStorage> storage_;
  std::vector<uint8_t*> planes_;
  // The same planes typed by sample kind; only the format's own kind is filled.
  std::vector<float*> floatPlanes_;
  std::vector<int16_t*> int16Planes_;
  std::vector<int32_t*> int32Planes_;
};

}  // namespace platform::audio
