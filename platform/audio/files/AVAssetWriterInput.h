#pragma once
// Stand-in for AVAssetWriterInput: the audio input of an asset writer, with
// the output settings the writer encodes by and the pull loop that asks for
// data on a queue of the caller's choosing. `isReadyForMoreMediaData`,
// `appendSampleBuffer` and `markAsFinished` are called from that queue.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"
#include "platform/audio/format/CMSampleBuffer.h"
#include "platform/dispatch/Queue.h"

namespace platform::audio {

class AVAssetWriter;

class AVAssetWriterInput : public std::enable_shared_from_this<AVAssetWriterInput> {
 public:
  // initWithMediaType:outputSettings:sourceFormatHint:.
  static std::shared_ptr<AVAssetWriterInput> make(
      std::string mediaType, AudioSettings outputSettings,
      std::optional<AudioStreamBasicDescription> sourceFormatHint);

  const std::string& mediaType() const { return mediaType_; }
  const AudioSettings& outputSettings() const { return outputSettings_; }
  const std::optional<AudioStreamBasicDescription>& sourceFormatHint() const { return hint_; }

  // requestMediaDataWhenReadyOnQueue:usingBlock:. Once the writer writes,
  // `block` runs on `queue`, again after each return, until the input is
  // marked finished or the writer stops writing. The block is let go then.
  void requestMediaDataWhenReady(platform::dispatch::QueuePtr queue, std::function<void()> block);
  // True while the writer writes and the input is not finished.
  bool isReadyForMoreMediaData() const;
  // Encodes the frames; false when the writer does not take them (it failed).
  bool appendSampleBuffer(const CMSampleBufferRef& buffer);
  void markAsFinished();

 private:
  friend class AVAssetWriter;
  AVAssetWriterInput(std::string mediaType, AudioSettings settings,
                     std::optional<AudioStreamBasicDescription> hint)
      : mediaType_(std::move(mediaType)), outputSettings_(std::move(settings)), hint_(hint) {}
  void scheduleRequest();

  std::string mediaType_;
  AudioSettings outputSettings_;
  std::optional<AudioStreamBasicDescription> hint_;
  std::weak_ptr<AVAssetWriter> writer_;
  std::mutex mutex_;
  platform::dispatch::QueuePtr queue_;
  std::function<void()> block_;
  std::atomic<bool> finished_{false};
};

}  // namespace platform::audio
