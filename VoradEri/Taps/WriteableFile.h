#pragma once
// The writer of one recorded channel of a MultiChannelInputNodeTap: it owns
// one output audio file, opens it when a take starts, writes the channel's
// single-channel buffers into it and, on the first buffers of a take, drops
// the `ioLatency` frames by which the input path delays the signal. It counts
// the frames handed to it and held by the file, keeps the time of the take's
// first buffer and the channel's level as the tap sets it.
//
// `createFile` and `close` run on the caller's thread, `writeFile` on the
// platform's tap thread: the writer's own lock serialises them, so a take
// closed while a buffer is being written waits for that write to end, and
// nothing is written after `close`. Every reader takes the same lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AVAudioTime.h"

namespace VoradEri {

class WriteableFile {
 public:
  // Opens nothing. `url`'s extension chooses the file type; `fileFormat`'s
  // settings the stored format.
  WriteableFile(std::string url, std::shared_ptr<const platform::audio::AVAudioFormat> fileFormat,
                int32_t channel, uint32_t ioLatency);
  virtual ~WriteableFile() = default;
  WriteableFile(const WriteableFile&) = delete;
  WriteableFile& operator=(const WriteableFile&) = delete;

  // "url: <path>, channel: <n>, file is open: true|false".
  virtual std::string description() const;

  virtual const std::string& url() const { return url_; }
  virtual const std::shared_ptr<const platform::audio::AVAudioFormat>& fileFormat() const {
    return fileFormat_;
  }
  virtual int32_t channel() const { return channel_; }
  virtual std::shared_ptr<platform::audio::AVAudioFile> file() const;
  virtual float amplitude() const { return amplitude_.load(); }
  // The tap's meter (any thread).
  void setAmplitude(float amplitude) { amplitude_.store(amplitude); }
  // Seconds in the file after the last write.
  virtual double duration() const;
  virtual std::vector<float> amplitudeArray() const;
  virtual std::optional<platform::audio::AVAudioTime> timestamp() const;
  virtual uint32_t ioLatency() const { return ioLatency_; }
  virtual uint32_t totalFramesRead() const;
  virtual int64_t totalFramesWritten() const;
  bool ioLatencyHandled() const;

  // Opens the file for writing unless it is open and clears `timestamp`;
  // a failure is logged and leaves the writer closed. The counters carry on.
  virtual void createFile();

  // Writes `buffer` (one channel), or its part past the latency. A closed
  // writer ignores it. Throws the platform's AudioError when the write fails.
  virtual void writeFile(const platform::audio::AVAudioPCMBuffer& buffer,
                 const platform::audio::AVAudioTime& time);

  // When `writeFirst`, writes first (and throws as `writeFile`, leaving the
  // level alone); then the level is the mean over the buffer's channels of
  // their root mean square, 0 without float samples.
  virtual void updateAmplitude(const platform::audio::AVAudioPCMBuffer& buffer,
                       const platform::audio::AVAudioTime& time, bool writeFirst);

  // Logs a summary, closes the file and empties `amplitudeArray`.
  virtual void close();

 private:
  void write(const platform::audio::AVAudioPCMBuffer& buffer);

  const std::string url_;
  const std::shared_ptr<const platform::audio::AVAudioFormat> fileFormat_;
  const int32_t channel_;
  const uint32_t ioLatency_;
  std::atomic<float> amplitude_{0};

  mutable std::mutex mutex_;
  std::shared_ptr<platform::audio::AVAudioFile> file_;
  double duration_ = 0;
  std::vector<float> amplitudeArray_;
  std::optional<platform::audio::AVAudioTime> timestamp_;
  uint32_t totalFramesRead_ = 0;
  int64_t totalFramesWritten_ = 0;
  bool ioLatencyHandled_ = false;
};

// The mean over the buffer's channels of each channel's root mean square
// over its frame length; 0 for a buffer without float samples or channels.
float meanChannelLevel(const platform::audio::AVAudioPCMBuffer& buffer);

}  // namespace VoradEri
