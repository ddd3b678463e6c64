#include "platform/audio/engine/AVAudioEngineDeviceIO.h"

#include <algorithm>
#include <vector>

#include "platform/audio/hardware/ALSADevices.h"

namespace platform::audio {

namespace {

// Opens `device` in `format`; the platform's error in `error` when it can't.
std::unique_ptr<ALSAStream> openDevice(AudioDeviceID device, ALSAStream::Direction direction,
                                       const AVAudioFormat& format, uint32_t periodFrames,
                                       std::optional<AudioError>& error) {
  const auto pcm = ALSADevices::pcmName(device);
  if (!pcm) {
    error = AudioError::fromStatus(kAudioHardwareBadDeviceError);
    return nullptr;
  }
  ALSAStream::Request request;
  request.pcm = *pcm;
  request.direction = direction;
  request.sampleRate = format.sampleRate();
  request.channels = format.channelCount();
  request.periodFrames = periodFrames;
  return ALSAStream::open(request, error);
}

}  // namespace

bool AVAudioEngineDeviceIO::drives(AudioDeviceID device) {
  return !AudioHardware::isSimulated(device) && ALSADevices::pcmName(device).has_value();
}

std::optional<AudioError> AVAudioEngineDeviceIO::start(AudioDeviceID device,
                                                       const AVAudioOutputNode& output,
                                                       Render render) {
  stop();
  uint32_t period = 512;
  if (auto unit = output.audioUnit()) {
    uint32_t frames = 0;
    uint32_t size = sizeof frames;
    if (AudioUnitGetProperty(*unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                             &frames, &size) == noErr &&
        frames > 0) {
      period = frames;
    }
  }
  const auto format = output.outputFormat(0);
  std::optional<AudioError> error;
  auto stream = openDevice(device, ALSAStream::Direction::playback, *format, period, error);
  if (!stream) return error;
  const uint32_t wanted = std::max(1u, format->channelCount());
  if (stream->channels() == wanted) {
    stream->start(std::move(render), &counters_);
  } else {
    // The graph renders the output node's channels; a device that took
    // another count gets them fitted: a mono device their mean, a larger
    // one silence in its extra channels.
    std::vector<float> scratch(size_t{stream->periodFrames()} * wanted);
    stream->start(
        [render = std::move(render), scratch = std::move(scratch), wanted](
            float* out, uint32_t frames, uint32_t channels) mutable {
          render(scratch.data(), frames, wanted);
          for (uint32_t i = 0; i < frames; ++i) {
            const float* in = &scratch[size_t{i} * wanted];
            float* to = &out[size_t{i} * channels];
            if (channels == 1) {
              float sum = 0;
              for (uint32_t c = 0; c < wanted; ++c) sum += in[c];
              to[0] = sum / static_cast<float>(wanted);
              continue;
            }
            for (uint32_t c = 0; c < channels; ++c) to[c] = c < wanted ? in[c] : 0.0f;
          }
        },
        &counters_);
  }
  stream_ = std::move(stream);
  return std::nullopt;
}

void AVAudioEngineDeviceIO::stop() {
  if (retired_ && !retired_->onOwnThread()) retired_.reset();
  if (!stream_) return;
  stream_->stop();
  if (stream_->onOwnThread()) {
    retired_ = std::move(stream_);
  } else {
    stream_.reset();
  }
}

std::optional<AudioError> AVAudioEngineDeviceIO::startInput(AudioDeviceID device,
                                                            AVAudioInputNode& input,
                                                            uint32_t periodFrames) {
  stopInput();
  std::optional<AudioError> error;
  auto stream = openDevice(device, ALSAStream::Direction::capture, *input.inputFormat(0),
                           periodFrames, error);
  if (!stream) return error;
  // Eight periods of room; reading starts with two held.
  auto ring = std::make_shared<CaptureRing>(stream->channels(), stream->periodFrames() * 8,
                                            stream->periodFrames() * 2);
  stream->start([ring](float* in, uint32_t frames, uint32_t) { ring->write(in, frames); },
                &inputCounters_);
  input.setCaptureSource(ring);
  inputNode_ = &input;
  input_ = std::move(stream);
  return std::nullopt;
}

void AVAudioEngineDeviceIO::stopInput() {
  if (!input_) return;
  input_.reset();
  inputNode_->setCaptureSource(nullptr);
  inputNode_ = nullptr;
}

AVAudioEngineDeviceIO::~AVAudioEngineDeviceIO() {
  stopInput();
  stop();
}

}  // namespace platform::audio
