#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "VoradEri/AudioFiles/BufferSamples.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/accelerate/InsecureMD5.h"

namespace VoradEri {

using platform::audio::AudioError;
using platform::audio::AVAudioFile;
using platform::audio::AVAudioPCMBuffer;

namespace {

bool sameFormat(const AVAudioPCMBuffer& a, const AVAudioPCMBuffer& b) {
  return *a.format() == *b.format();
}

// A time's frame at `rate`, truncated toward zero; none unless it is a frame
// number a 32-bit count holds (times just below 0 truncate to frame 0).
std::optional<uint32_t> frameAt(double seconds, double rate) {
  const double frame = seconds * rate;
  if (!std::isfinite(frame) || frame <= -1.0 || frame >= 4294967296.0) return std::nullopt;
  return static_cast<uint32_t>(frame < 0 ? 0.0 : frame);
}

}  // namespace

PCMBuffer makeBuffer(AVAudioFile& file) {
  file.setFramePosition(0);
  if (file.length() > static_cast<int64_t>(UINT32_MAX)) return nullptr;
  auto buffer =
      AVAudioPCMBuffer::make(file.processingFormat(), static_cast<uint32_t>(file.length()));
  if (!buffer) return nullptr;
  if (auto error = file.read(*buffer)) throw *error;
  return buffer;
}

PCMBuffer makeBuffer(const std::string& url) {
  std::shared_ptr<AVAudioFile> file;
  try {
    file = AVAudioFile::forReading(url);
  } catch (const AudioError&) {
    return nullptr;
  }
  return makeBuffer(*file);
}

uint32_t copy(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source, uint32_t readOffset,
              uint32_t frames) {
  const uint32_t space = buffer.frameCapacity() - buffer.frameLength();
  if (space == 0) {
    Log(OSLog::general(), OSLogType::info, "copy(from:readOffset:frames:)",
        "AVAudioBuffer copy(from) - no capacity!");
    return 0;
  }
  if (!sameFormat(buffer, source)) {
    Log(OSLog::general(), OSLogType::info, "copy(from:readOffset:frames:)",
        "AVAudioBuffer copy(from) - formats must match!");
    return 0;
  }
  const uint32_t requested = frames == 0 ? source.frameLength() : frames;
  const uint32_t available =
      readOffset < source.frameLength() ? source.frameLength() - readOffset : 0;
  const uint32_t count = std::min({space, requested, available});
  if (count == 0) {
    Log(OSLog::general(), OSLogType::info, "copy(from:readOffset:frames:)",
        "AVAudioBuffer copy(from) - No frames to copy!");
    return 0;
  }
  const bool commonKind = (buffer.floatChannelData() && source.floatChannelData()) ||
                          (buffer.int16ChannelData() && source.int16ChannelData()) ||
                          (buffer.int32ChannelData() && source.int32ChannelData());
  if (!commonKind) return 0;
  // Byte offsets per plane: one plane per channel, or one interleaved plane
  // whose frames hold every channel; 64-bit so large offsets never wrap.
  const uint64_t frameBytes = buffer.format()->streamDescription().mBytesPerFrame;
  for (uint32_t p = 0; p < buffer.planeCount(); ++p) {
    std::memmove(buffer.rawChannelData()[p] + uint64_t{buffer.frameLength()} * frameBytes,
                 source.rawChannelData()[p] + uint64_t{readOffset} * frameBytes,
                 uint64_t{count} * frameBytes);
  }
  buffer.setFrameLength(buffer.frameLength() + count);
  return count;
}

void append(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source) {
  append(buffer, source, 0, source.frameLength());
}

void append(AVAudioPCMBuffer& buffer, const AVAudioPCMBuffer& source, uint32_t startingFrame,
            uint32_t frameCount) {
  const bool fits = uint64_t{startingFrame} + frameCount <= source.frameLength() &&
                    uint64_t{buffer.frameLength()} + frameCount <= buffer.frameCapacity();
  if (!sameFormat(buffer, source) || !fits || !buffer.floatChannelData() ||
      !source.floatChannelData()) {
    Log(OSLog::general(), OSLogType::error, "append(_:startingFrame:frameCount:)",
        "Cannot append: formats differ, the range lies outside the source or the buffer is full");
    return;
  }
  const uint64_t stride = buffer.stride();
  for (uint32_t p = 0; p < buffer.planeCount(); ++p) {
    std::memmove(buffer.floatChannelData()[p] + uint64_t{buffer.frameLength()} * stride,
                 source.floatChannelData()[p] + uint64_t{startingFrame} * stride,
                 uint64_t{frameCount} * stride * sizeof(float));
  }
  buffer.setFrameLength(buffer.frameLength() + frameCount);
}

PCMBuffer extract(const AVAudioPCMBuffer& buffer, double startTime, double endTime) {
  const double rate = buffer.format()->sampleRate();
  const auto start = frameAt(startTime, rate);
  auto end = frameAt(endTime, rate);
  if (end && *end == 0) end = buffer.frameLength();
  if (!start || !end || *end <= *start) {
    Log(OSLog::general(), OSLogType::error, "extract(from:to:)",
        "startSample must be before endSample");
    return nullptr;
  }
  auto edited = AVAudioPCMBuffer::make(buffer.format(), *end - *start);
  if (!edited) {
    Log(OSLog::general(), OSLogType::error, "extract(from:to:)", "Failed to create edited buffer");
    return nullptr;
  }
  if (copy(*edited, buffer, *start, *end - *start) == 0) {
    Log(OSLog::general(), OSLogType::error, "extract(from:to:)",
        "Failed to write to edited buffer");
    return nullptr;
  }
  return edited;
}

PCMBuffer suffix(const AVAudioPCMBuffer& buffer, uint32_t startFrame) {
  if (startFrame >= buffer.frameLength()) return nullptr;
  auto result = AVAudioPCMBuffer::make(buffer.format(), buffer.frameLength() - startFrame);
  if (!result || copy(*result, buffer, startFrame, 0) == 0) return nullptr;
  return result;
}

PCMBuffer prefix(const AVAudioPCMBuffer& buffer, uint32_t frameCount) {
  auto result = AVAudioPCMBuffer::make(buffer.format(), frameCount);
  if (!result || copy(*result, buffer, 0, std::min(buffer.frameLength(), frameCount)) == 0)
    return nullptr;
  return result;
}

bool isSilent(const AVAudioPCMBuffer& buffer) {
  BufferSamples samples(buffer);
  if (!samples.hasFloatData()) return true;
  for (uint32_t c = 0; c < samples.channelCount(); ++c)
    for (uint32_t f = 0; f < buffer.frameLength(); ++f)
      if (!(samples(c, f) == 0.0f)) return false;
  return true;
}

std::string md5(const AVAudioPCMBuffer& buffer) {
  BufferSamples samples(buffer);
  platform::accelerate::InsecureMD5 hasher;
  if (samples.hasFloatData()) {
    // Frames in order, each frame's channels in order, hashed a block at a time.
    constexpr uint32_t blockFrames = 8192;
    const uint32_t channels = samples.channelCount();
    std::vector<float> block(size_t{blockFrames} * channels);
    for (uint32_t start = 0; start < buffer.frameCapacity(); start += blockFrames) {
      const uint32_t count = std::min(blockFrames, buffer.frameCapacity() - start);
      for (uint32_t f = 0; f < count; ++f)
        for (uint32_t c = 0; c < channels; ++c)
          block[size_t{f} * channels + c] = samples(c, start + f);
      hasher.update(reinterpret_cast<const uint8_t*>(block.data()),
                    size_t{count} * channels * sizeof(float));
    }
  }
  std::string text;
  for (uint8_t byte : hasher.finalize()) text += fmt::format("{:02x}", byte);
  return text;
}

}  // namespace VoradEri
