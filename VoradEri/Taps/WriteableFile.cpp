/*
 * Records buffers to one audio file and measures their level. createFile opens the file, writeFile
 * counts the incoming frames, drops those inside the latency and hands the remainder to write, and
 * close lets the file go. The mutex guards the file and its bookkeeping, while the level is an
 * atomic that can be set without it.
 */
#include "VoradEri/Taps/WriteableFile.h"

#include <cmath>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Taps/AudioTimeDescription.h"
#include "platform/accelerate/vDSPVector.h"

namespace VoradEri {

using platform::audio::AudioError;
using platform::audio::AVAudioPCMBuffer;
using platform::audio::AVAudioTime;

WriteableFile::WriteableFile(std::string url,
                             std::shared_ptr<const platform::audio::AVAudioFormat> fileFormat,
                             int32_t channel, uint32_t ioLatency)
    : url_(std::move(url)),
      fileFormat_(std::move(fileFormat)),
      channel_(channel),
      ioLatency_(ioLatency) {}

std::string WriteableFile::description() const {
  // file() takes the mutex, which is not recursive, so this must not be called with it held.
  return "url: " + url_ + ", channel: " + std::to_string(channel_) +
         ", file is open: " + (file() ? "true" : "false");
}

std::shared_ptr<platform::audio::AVAudioFile> WriteableFile::file() const {
  std::lock_guard hold(mutex_);
  return file_;
}

double WriteableFile::duration() const {
  std::lock_guard hold(mutex_);
  return duration_;
}

std::vector<float> WriteableFile::amplitudeArray() const {
  std::lock_guard hold(mutex_);
  return amplitudeArray_;
}

std::optional<AVAudioTime> WriteableFile::timestamp() const {
  std::lock_guard hold(mutex_);
  return timestamp_;
}

uint32_t WriteableFile::totalFramesRead() const {
  std::lock_guard hold(mutex_);
  return totalFramesRead_;
}

int64_t WriteableFile::totalFramesWritten() const {
  std::lock_guard hold(mutex_);
  return totalFramesWritten_;
}

bool WriteableFile::ioLatencyHandled() const {
  std::lock_guard hold(mutex_);
  return ioLatencyHandled_;
}

void WriteableFile::createFile() {
  std::lock_guard hold(mutex_);
  // A file that is already open stays as it is, and so does its timestamp.
  if (file_) return;
  timestamp_.reset();
  try {
    // A missing format is thrown here so that it is logged like a failed open. An open file
    // therefore implies a format, which write relies on for the sample rate.
    if (!fileFormat_) throw AudioError::fromStatus(platform::audio::kAudio_ParamError);
    file_ = platform::audio::AVAudioFile::forWriting(url_, fileFormat_->settings());
  } catch (const AudioError& error) {
    Log(OSLog::general(), OSLogType::info, "createFile()", error.localizedDescription);
  }
}

void WriteableFile::writeFile(const AVAudioPCMBuffer& buffer, const AVAudioTime& time) {
  std::lock_guard hold(mutex_);
  if (!file_) return;
  // The count includes this buffer before the latency test, and dropped frames count too.
  totalFramesRead_ += buffer.frameLength();
  if (!timestamp_) timestamp_ = time;
  if (ioLatencyHandled_ || ioLatency_ == 0) {
    write(buffer);
    return;
  }
  Log(OSLog::general(), OSLogType::info, "writeFile(buffer:time:)", "Actual buffer size is",
      buffer.frameLength(), "totalFramesRead", totalFramesRead_, "Attempting to skip", ioLatency_,
      "frames for latency compensation");
  // The whole buffer lies within the latency. With a latency of 1000 and buffers of 300 frames,
  // the totals 300, 600 and 900 all return here.
  if (totalFramesRead_ <= ioLatency_) return;
  // The number of frames past the latency. In the same example the fourth buffer brings the total
  // to 1200, so offset is 200 and the latency ends 300 - 200 = 100 frames into the buffer.
  const uint32_t offset = totalFramesRead_ - ioLatency_;
  if (offset < buffer.frameLength()) {
    if (auto partial = suffix(buffer, buffer.frameLength() - offset)) {
      Log(OSLog::general(), OSLogType::info, "writeFile(buffer:time:)", "Writing partial buffer",
          partial->frameLength(), "frames, ioLatency is", ioLatency_, "latencyOffset", offset);
      // Set before writing, so a write that throws does not cause another skip on the next buffer.
      ioLatencyHandled_ = true;
      write(*partial);
      return;
    }
  }
  Log(OSLog::general(), OSLogType::info, "writeFile(buffer:time:)", "Unexpected buffer size of",
      buffer.frameLength());
  // Also reached when the latency ended exactly at the previous buffer's end. With latency and
  // buffers both 1024, the second buffer has offset 1024, which is not below its length, and is
  // written whole.
  ioLatencyHandled_ = true;
  write(buffer);
}

// The caller must hold the mutex and have checked that the file is open. A failed write throws
// before any bookkeeping, so the lengths and levels describe successful writes.
void WriteableFile::write(const AVAudioPCMBuffer& buffer) {
  if (auto error = file_->write(buffer)) throw *error;
  // updateAmplitude sets the level after writing, so on that path this is the level from before
  // the current buffer.
  amplitudeArray_.push_back(amplitude_.load());
  totalFramesWritten_ = file_->length();
  duration_ = static_cast<double>(totalFramesWritten_) / fileFormat_->sampleRate();
}

void WriteableFile::updateAmplitude(const AVAudioPCMBuffer& buffer, const AVAudioTime& time,
                                    bool writeFirst) {
  if (writeFirst) writeFile(buffer, time);
  // Runs after writeFile has released the mutex; the level is atomic and needs no lock.
  setAmplitude(meanChannelLevel(buffer));
}

void WriteableFile::close() {
  std::lock_guard hold(mutex_);
  std::optional<int64_t> length;
  // The length must be read before the file is released; it stays empty when no file is open.
  if (file_) length = file_->length();
  Log(OSLog::general(), OSLogType::info, "close()", "recorded duration is", duration_,
      "initial timestamp is", audioTimeDescription(timestamp_), "totalFramesRead", totalFramesRead_,
      "file.length", length);
  file_.reset();
  amplitudeArray_.clear();
}

float meanChannelLevel(const AVAudioPCMBuffer& buffer) {
  float* const* planes = buffer.floatChannelData();
  if (planes == nullptr || !buffer.format() || buffer.format()->channelCount() == 0) return 0;
  const uint32_t channels = buffer.format()->channelCount();
  const bool interleaved = buffer.format()->isInterleaved();
  float sum = 0;
  for (uint32_t channel = 0; channel < channels; ++channel) {
    float rms = 0;
    // Interleaved channels share one plane: in stereo, channel 1 starts at sample 1 and steps by
    // the stride. Otherwise each channel has its own plane and a step of 1.
    const float* first = interleaved ? planes[0] + channel : planes[channel];
    platform::accelerate::vDSP_rmsqv(first, interleaved ? buffer.stride() : 1, &rms,
                                     buffer.frameLength());
    sum += std::fabs(rms);
  }
  return sum / static_cast<float>(channels);
}

}  // namespace VoradEri
