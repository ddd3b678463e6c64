/*
 * Runs the pull loop that feeds a writer: the caller's block is queued, run, and queued again as
 * long as the input is ready. The loop needs both a stored block and a writer that is writing, and
 * these may come in either order: requestMediaDataWhenReady starts it if the writer already
 * writes, otherwise the writer's startWriting does.
 */
#include "platform/audio/files/AVAssetWriterInput.h"

#include "platform/audio/files/AVAssetWriter.h"

namespace platform::audio {

std::shared_ptr<AVAssetWriterInput> AVAssetWriterInput::make(
    std::string mediaType, AudioSettings outputSettings,
    std::optional<AudioStreamBasicDescription> sourceFormatHint) {
  return std::shared_ptr<AVAssetWriterInput>(
      new AVAssetWriterInput(std::move(mediaType), std::move(outputSettings), sourceFormatHint));
}

void AVAssetWriterInput::requestMediaDataWhenReady(platform::dispatch::QueuePtr queue,
                                                   std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    block_ = std::move(block);
  }
  auto writer = writer_.lock();
  if (writer && writer->status() == AVAssetWriterStatus::writing) scheduleRequest();
}

void AVAssetWriterInput::scheduleRequest() {
  platform::dispatch::QueuePtr queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  if (!queue) return;
  // The queued work holds the input itself, so it stays alive until that run is over.
  auto self = shared_from_this();
  queue->async([self] {
    std::function<void()> block;
    {
      std::lock_guard lock(self->mutex_);
      // Copied so that the block runs without the lock; it may then call
      // requestMediaDataWhenReady, which takes the same mutex.
      block = self->block_;
    }
    if (block) block();
    if (self->isReadyForMoreMediaData()) {
      // Queued anew instead of looping here, so other work on a serial queue gets its turn between
      // two runs.
      self->scheduleRequest();
    } else {
      // Done with the data: the block and all it holds go.
      std::lock_guard lock(self->mutex_);
      self->block_ = nullptr;
      self->queue_ = nullptr;
    }
  });
}

bool AVAssetWriterInput::isReadyForMoreMediaData() const {
  auto writer = writer_.lock();
  return !finished_.load() && writer && writer->status() == AVAssetWriterStatus::writing;
}

bool AVAssetWriterInput::appendSampleBuffer(const CMSampleBufferRef& buffer) {
  auto writer = writer_.lock();
  if (!buffer || !writer || finished_.load()) return false;
  return writer->append(*buffer);
}

void AVAssetWriterInput::markAsFinished() {
  finished_.store(true);
}

}  // namespace platform::audio
