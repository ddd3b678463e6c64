#pragma once
// The data of a waveform display: for each channel of a file, a number of
// points, each the root-mean-square level of one equal slice of the file.
// Synchronous (`getData`) or queued with a completion handler
// (`getDataAsync`); a running request stops at its next point once `cancel`
// has taken effect. Every request that finishes or is cancelled puts the
// file's read position back where it found it.
//
// Threads: `getData` runs on any one thread at a time (two requests at once
// would share the file's position). The abort flag is written by blocks on
// the request's own queue and read atomically by the reading loop.
// Made only through `create` (queued blocks keep the request alive).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VoradEri/AudioFiles/FloatChannelData.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/dispatch/Queue.h"

namespace VoradEri {

class WaveformDataRequest : public std::enable_shared_from_this<WaveformDataRequest> {
 public:
  using CompletionHandler = std::function<void(std::optional<FloatChannelData>)>;

  // A request reading `audioFile`.
  static std::shared_ptr<WaveformDataRequest> create(
      std::shared_ptr<platform::audio::AVAudioFile> audioFile);
  // A request reading the file at `url`; throws the platform's AudioError
  // when it cannot be opened.
  static std::shared_ptr<WaveformDataRequest> create(const std::string& url);
  virtual ~WaveformDataRequest();
  WaveformDataRequest(const WaveformDataRequest&) = delete;
  WaveformDataRequest& operator=(const WaveformDataRequest&) = delete;

  virtual std::shared_ptr<platform::audio::AVAudioFile> audioFile() const { return audioFile_; }
  virtual void setAudioFile(std::shared_ptr<platform::audio::AVAudioFile> file) {
    audioFile_ = std::move(file);
  }

  // The abort flag as seen now; setting it takes effect once the request's
  // queue has run the write (the caller does not wait).
  virtual bool abortGetWaveformData() const { return abortFlag_.load(); }
  virtual void setAbortGetWaveformData(bool abort);

  // At least 64 points per channel (`requiredNumberOfPoints` raised to 64),
  // each of length / points frames. `offset` is the first point (negative:
  // counted from the point of the file's position; none: from the position
  // itself) and `length` the number of points; points outside stay 0. None
  // for a file of fewer frames than points or of 2^32 frames or more, a
  // count above 2^32 − 1, a negative `length`, an offset past the end, a
  // failed read or a cancelled request.
  virtual std::optional<FloatChannelData> getData(int64_t requiredNumberOfPoints,
                                                  std::optional<int64_t> offset = std::nullopt,
                                                  std::optional<int64_t> length = std::nullopt);

  // Runs `getData` as one block on `queue` and calls the handler there with
  // its result; returns at once. Without a queue nothing runs (logged).
  virtual void getDataAsync(int64_t requiredNumberOfPoints, std::optional<int64_t> offset,
                            std::optional<int64_t> length, platform::dispatch::QueuePtr queue,
                            CompletionHandler completionHandler);

  // Sets the abort flag (asynchronously, as above).
  virtual void cancel();

 protected:
  explicit WaveformDataRequest(std::shared_ptr<platform::audio::AVAudioFile> audioFile);

 private:
  std::shared_ptr<platform::audio::AVAudioFile> audioFile_;
  // Only the request's own writes run here, one at a time, as barriers would.
  platform::dispatch::QueuePtr abortWaveformDataQueue_;
  std::atomic<bool> abortFlag_{false};
};

}  // namespace VoradEri
