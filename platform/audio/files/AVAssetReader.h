#pragma once
// Stand-in for AVAssetReader with its track outputs: reads the audio of an
// asset as decoded sample buffers, one after the other, until the data ends
// (status completed) or cannot be read (status failed, with the error).
// Status and error may be read from any thread; the outputs are pulled by one
// thread at a time.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/files/AVURLAsset.h"
#include "platform/audio/format/AudioStatus.h"
#include "platform/audio/format/CMSampleBuffer.h"
#include "platform/foundation/NSError.h"

namespace platform::audio {

class SoundFile;
class AVAssetReader;

enum class AVAssetReaderStatus { unknown, reading, completed, failed, cancelled };

inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";

// AVAssetReaderTrackOutput without output settings: the track's samples as
// stored, decoded.
class AVAssetReaderTrackOutput {
 public:
  static std::shared_ptr<AVAssetReaderTrackOutput> make(std::shared_ptr<const AVAssetTrack> track);
  const std::shared_ptr<const AVAssetTrack>& track() const { return track_; }
  // The next run of frames; nullptr once the data has ended, the read failed
  // or the reader is not reading.
  CMSampleBufferRef copyNextSampleBuffer();

 private:
  friend class AVAssetReader;
  explicit AVAssetReaderTrackOutput(std::shared_ptr<const AVAssetTrack> track)
      : track_(std::move(track)) {}
  std::shared_ptr<const AVAssetTrack> track_;
  std::weak_ptr<AVAssetReader> reader_;
};

class AVAssetReader : public std::enable_shared_from_this<AVAssetReader> {
 public:
  // initWithAsset:error:. Throws an NSError of AVFoundationErrorDomain when
  // the asset's location holds no file.
  static std::shared_ptr<AVAssetReader> make(std::shared_ptr<AVURLAsset> asset);
  ~AVAssetReader();

  // True while not started and the output's track belongs to the asset.
  bool canAddOutput(const AVAssetReaderTrackOutput& output) const;
  void addOutput(const std::shared_ptr<AVAssetReaderTrackOutput>& output);
  // Opens the data; false (status failed, with the error) when it cannot be read.
  bool startReading();
  void cancelReading();

  AVAssetReaderStatus status() const;
  std::optional<foundation::NSError> error() const;

  // Test hook: reads of the file at `url` fail after `afterCalls` that
  // succeed (the reader fails); none ends the failure. Any thread.
  static void injectReadFailure(const std::string& url, std::optional<OSStatus> status,
                                int afterCalls = 0);

  // Frames per sample buffer.
  static constexpr int64_t framesPerBuffer = 8192;

 private:
  friend class AVAssetReaderTrackOutput;
  explicit AVAssetReader(std::shared_ptr<AVURLAsset> asset);
  CMSampleBufferRef nextBuffer();
  void fail(foundation::NSError error);

  std::shared_ptr<AVURLAsset> asset_;
  std::vector<std::shared_ptr<AVAssetReaderTrackOutput>> outputs_;
  std::unique_ptr<SoundFile> file_;
  mutable std::mutex mutex_;
  AVAssetReaderStatus status_ = AVAssetReaderStatus::unknown;
  std::optional<foundation::NSError> error_;
};

}  // namespace platform::audio
