#include "VoradEri/AudioFiles/WaveformDataRequest.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/accelerate/vDSP.h"

namespace VoradEri {

using platform::audio::AVAudioFile;
using platform::audio::AVAudioPCMBuffer;

namespace {
constexpr int64_t minimumPointCount = 64;
}

WaveformDataRequest::WaveformDataRequest(std::shared_ptr<AVAudioFile> audioFile)
    : abortWaveformDataQueue_(platform::dispatch::makeConcurrentQueue(
          "WaveformDataRequest.abortWaveformDataQueue", platform::dispatch::QoS::unspecified)) {
  audioFile_ = std::move(audioFile);
}

std::shared_ptr<WaveformDataRequest> WaveformDataRequest::create(
    std::shared_ptr<AVAudioFile> audioFile) {
  return std::shared_ptr<WaveformDataRequest>(new WaveformDataRequest(std::move(audioFile)));
}

std::shared_ptr<WaveformDataRequest> WaveformDataRequest::create(const std::string& url) {
  return create(AVAudioFile::forReading(url));
}

WaveformDataRequest::~WaveformDataRequest() {
  Log(OSLog::general(), OSLogType::info, "deinit", "* { WaveformDataRequest }");
  audioFile_.reset();
}

void WaveformDataRequest::setAbortGetWaveformData(bool abort) {
  auto self = shared_from_this();
  abortWaveformDataQueue_->asyncBarrier([self, abort] { self->abortFlag_.store(abort); });
}

void WaveformDataRequest::cancel() {
  setAbortGetWaveformData(true);
}

void WaveformDataRequest::getDataAsync(int64_t requiredNumberOfPoints,
                                       std::optional<int64_t> offset, std::optional<int64_t> length,
                                       platform::dispatch::QueuePtr queue,
                                       CompletionHandler completionHandler) {
  if (!queue) {
    Log(OSLog::general(), OSLogType::error,
        "getDataAsync(with:offset:length:queue:completionHandler:)",
        "No queue to run the request on");
    return;
  }
  auto self = shared_from_this();
  queue->async([self, requiredNumberOfPoints, offset, length, completionHandler] {
    auto data = self->getData(requiredNumberOfPoints, offset, length);
    if (completionHandler) completionHandler(std::move(data));
  });
}

std::optional<FloatChannelData> WaveformDataRequest::getData(int64_t requiredNumberOfPoints,
                                                             std::optional<int64_t> offset,
                                                             std::optional<int64_t> length) {
  const char* function = "getData(with:offset:length:)";
  auto file = audioFile();
  if (!file) return std::nullopt;
  const int64_t savedPosition = file->framePosition();
  const int64_t fileLength = file->length();
  if (fileLength > static_cast<int64_t>(UINT32_MAX) ||
      requiredNumberOfPoints > static_cast<int64_t>(UINT32_MAX) || (length && *length < 0))
    return std::nullopt;
  const int64_t pointCount = std::max(requiredNumberOfPoints, minimumPointCount);
  const int64_t framesPerPoint = fileLength / pointCount;
  if (framesPerPoint == 0) return std::nullopt;

  auto buffer =
      AVAudioPCMBuffer::make(file->processingFormat(), static_cast<uint32_t>(framesPerPoint));
  if (!buffer) return std::nullopt;
  const uint32_t channels = file->processingFormat()->channelCount();
  FloatChannelData result(channels, std::vector<float>(static_cast<size_t>(pointCount), 0.0f));

  int64_t firstPoint;
  int64_t currentFrame;
  if (!offset) {
    firstPoint = std::max<int64_t>(savedPosition / framesPerPoint, 0);
    currentFrame = savedPosition;
  } else if (*offset < 0) {
    firstPoint = std::max<int64_t>(*offset + savedPosition / framesPerPoint, 0);
    currentFrame = firstPoint * framesPerPoint;
  } else {
    firstPoint = *offset;
    currentFrame = firstPoint < pointCount ? firstPoint * framesPerPoint : fileLength;
  }
  int64_t endPoint = pointCount;
  // Offsets near the integer limit must not wrap: a start at or past the last
  // point ends at the last point whatever the length.
  if (length && firstPoint < pointCount)
    endPoint = std::min(firstPoint + std::min(*length, pointCount), pointCount);

  if (endPoint < firstPoint) {
    Log(OSLog::general(), OSLogType::info, function, "offset is larger than total length.");
    return std::nullopt;
  }
  if (endPoint == firstPoint) {
    file->setFramePosition(savedPosition);
    return result;
  }

  int64_t framesPerRead = framesPerPoint;
  for (int64_t point = firstPoint; point < endPoint; ++point) {
    if (abortGetWaveformData()) {
      file->setFramePosition(savedPosition);
      setAbortGetWaveformData(false);
      Log(OSLog::general(), OSLogType::error, function, "* Aborting waveform data get *");
      return std::nullopt;
    }
    file->setFramePosition(currentFrame);
    if (auto error = file->read(*buffer, static_cast<uint32_t>(framesPerRead))) {
      Log(OSLog::fileHandling(), OSLogType::error, function,
          "Error: Couldn't read into buffer. " + error->localizedDescription);
      return std::nullopt;
    }
    for (uint32_t c = 0; c < channels; ++c)
      platform::accelerate::vDSP_rmsqv(buffer->floatChannelData()[c], 1,
                                       &result[c][static_cast<size_t>(point)],
                                       buffer->frameLength());
    currentFrame += framesPerRead;
    if (currentFrame + framesPerRead > fileLength) {
      framesPerRead = fileLength - currentFrame;
      if (framesPerRead <= 0) break;
    }
  }
  file->setFramePosition(savedPosition);
  return result;
}

}  // namespace VoradEri
