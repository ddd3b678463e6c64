/*
 * Hands out the decoded audio of an asset in buffers of up to framesPerBuffer frames. startReading
 * opens the file and sets the status to reading; after that an output's copyNextSampleBuffer
 * reaches the reader through its weak link and calls nextBuffer, which reads on in the one file_.
 * Outputs of a reader share that read position, so frames given to one are not given to another.
 * An empty read ends in completed and a failed one in failed. mutex_ guards status_ and error_,
 * not file_.
 */
#include "platform/audio/files/AVAssetReader.h"

#include <algorithm>
#include <filesystem>

#include "platform/audio/files/FailureInjection.h"
#include "platform/audio/files/SoundFile.h"

namespace platform::audio {
namespace {

foundation::NSError assetError(int64_t code, const std::string& description) {
  return {AVFoundationErrorDomain, code, {{foundation::NSLocalizedDescriptionKey, description}}};
}

// Created on first use and never deleted, so a thread still reading while the program exits finds
// it alive.
FailureInjection& readFailures() {
  static auto* f = new FailureInjection;
  return *f;
}

}  // namespace

void AVAssetReader::injectReadFailure(const std::string& url, std::optional<OSStatus> status,
                                      int afterCalls) {
  readFailures().set(url, status, afterCalls);
}

std::shared_ptr<AVAssetReaderTrackOutput> AVAssetReaderTrackOutput::make(
    std::shared_ptr<const AVAssetTrack> track) {
  return std::shared_ptr<AVAssetReaderTrackOutput>(new AVAssetReaderTrackOutput(std::move(track)));
}

CMSampleBufferRef AVAssetReaderTrackOutput::copyNextSampleBuffer() {
  auto reader = reader_.lock();
  return reader ? reader->nextBuffer() : nullptr;
}

std::shared_ptr<AVAssetReader> AVAssetReader::make(std::shared_ptr<AVURLAsset> asset) {
  std::error_code ec;
  // With the error_code overload a missing path, a folder or a failed lookup gives false instead
  // of a filesystem_error, so each of them ends in the NSError below.
  if (!asset || !std::filesystem::is_regular_file(audioFilePath(asset->url()), ec))
    throw assetError(-11800, "The operation could not be completed");
  return std::shared_ptr<AVAssetReader>(new AVAssetReader(std::move(asset)));
}

AVAssetReader::AVAssetReader(std::shared_ptr<AVURLAsset> asset) : asset_(std::move(asset)) {}

AVAssetReader::~AVAssetReader() = default;

bool AVAssetReader::canAddOutput(const AVAssetReaderTrackOutput& output) const {
  std::lock_guard lock(mutex_);
  if (status_ != AVAssetReaderStatus::unknown || !output.track()) return false;
  auto tracks = asset_->tracks();
  return std::any_of(tracks.begin(), tracks.end(),
                     [&](const auto& t) { return t->trackID == output.track()->trackID; });
}

void AVAssetReader::addOutput(const std::shared_ptr<AVAssetReaderTrackOutput>& output) {
  // The reader owns its outputs, so the link back is weak: a shared one would form a cycle that
  // keeps both alive. Until an output is added here, its copyNextSampleBuffer returns nullptr.
  output->reader_ = weak_from_this();
  outputs_.push_back(output);
}

bool AVAssetReader::startReading() {
  try {
    file_ = SoundFile::openForReading(asset_->url());
  } catch (const AudioError& error) {
    fail(assetError(-11829, "Cannot Open: " + error.localizedDescription));
    return false;
  }
  std::lock_guard lock(mutex_);
  status_ = AVAssetReaderStatus::reading;
  return true;
}

void AVAssetReader::cancelReading() {
  std::lock_guard lock(mutex_);
  if (status_ == AVAssetReaderStatus::reading || status_ == AVAssetReaderStatus::unknown)
    status_ = AVAssetReaderStatus::cancelled;
}

AVAssetReaderStatus AVAssetReader::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<foundation::NSError> AVAssetReader::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void AVAssetReader::fail(foundation::NSError error) {
  std::lock_guard lock(mutex_);
  status_ = AVAssetReaderStatus::failed;
  error_ = std::move(error);
}

CMSampleBufferRef AVAssetReader::nextBuffer() {
  if (status() != AVAssetReaderStatus::reading || !file_) return nullptr;
  const auto& format = file_->fileFormat();
  auto buffer = std::make_shared<CMSampleBuffer>();
  buffer->sampleRate = format.mSampleRate;
  buffer->channels = format.mChannelsPerFrame;
  buffer->samples.resize(static_cast<size_t>(framesPerBuffer) * format.mChannelsPerFrame);
  if (auto status = readFailures().consume(asset_->url())) {
    fail(assetError(-11829, AudioError::fromStatus(*status).localizedDescription));
    return nullptr;
  }
  AudioError readError;
  auto got = file_->read(buffer->samples.data(), framesPerBuffer, &readError);
  if (!got) {
    fail(assetError(-11829, readError.localizedDescription));
    return nullptr;
  }
  if (*got == 0) {
    std::lock_guard lock(mutex_);
    // Checked again under the lock: if cancelReading came during the read, the status stays
    // cancelled.
    if (status_ == AVAssetReaderStatus::reading) status_ = AVAssetReaderStatus::completed;
    return nullptr;
  }
  // Cuts the buffer to the frames that arrived. With 20000 stereo frames and full reads, two
  // buffers hold 16384 samples each, the third shrinks to 3616 * 2 = 7232, and the call after that
  // gets 0 frames and completes.
  buffer->samples.resize(static_cast<size_t>(*got) * format.mChannelsPerFrame);
  return buffer;
}

}  // namespace platform::audio
