#include "platform/audio/engine/AVAudioInputNode.h"

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioChannelLayout.h"

namespace platform::audio {

namespace {

// The standard format of any channel count (more than two need a layout).
std::shared_ptr<const AVAudioFormat> standardFormatOf(double rate, uint32_t channels) {
  if (channels <= 2) return AVAudioFormat::standardFormat(rate, channels);
  auto layout = AVAudioChannelLayout::withLayoutTag(kAudioChannelLayoutTag_DiscreteInOrder |
                                                    (channels & 0xFFFFu));
  return layout ? standardFormatWithChannelLayout(rate, *layout) : nullptr;
}

}  // namespace

AVAudioInputNode::AVAudioInputNode()
    : AVAudioNode(std::make_shared<AUAudioUnit>(0)),
      hardwareFormat_(AVAudioFormat::standardFormat(44100.0, 2)) {}

std::shared_ptr<AVAudioInputNode> AVAudioInputNode::make() {
  auto node = std::shared_ptr<AVAudioInputNode>(new AVAudioInputNode());
  std::weak_ptr<AVAudioInputNode> weak = node;
  node->audioUnit_->setPropertyValidator(
      kAudioOutputUnitProperty_ChannelMap, [weak](const void* data, uint32_t size) {
        auto self = weak.lock();
        return self ? self->acceptChannelMap(data, size) : kAudioUnitErr_InvalidPropertyValue;
      });
  return node;
}

OSStatus AVAudioInputNode::acceptChannelMap(const void* data, uint32_t size) {
  auto map = ChannelMap::fromBytes(data, size);
  if (!map) return kAudio_ParamError;
  std::lock_guard lock(mutex_);
  const OSStatus status = map->validate(hardwareFormat_->channelCount());
  if (status != noErr) return status;
  channelMap_ = std::move(map);
  return noErr;
}

std::optional<ChannelMap> AVAudioInputNode::channelMap() const {
  std::lock_guard lock(mutex_);
  return channelMap_;
}

std::shared_ptr<const AVAudioFormat> AVAudioInputNode::inputFormat(uint32_t) const {
  std::lock_guard lock(mutex_);
  return hardwareFormat_;
}

std::shared_ptr<const AVAudioFormat> AVAudioInputNode::naturalFormat() const {
  std::lock_guard lock(mutex_);
  if (channelMap_ && channelMap_->deliveredChannels() > 0 && hardwareFormat_->sampleRate() > 0)
    if (auto mapped =
            standardFormatOf(hardwareFormat_->sampleRate(), channelMap_->deliveredChannels()))
      return mapped;
  return hardwareFormat_;
}

void AVAudioInputNode::setHardwareFormat(std::shared_ptr<const AVAudioFormat> format) {
  if (!format) format = std::make_shared<const AVAudioFormat>();
  std::lock_guard lock(mutex_);
  hardwareFormat_ = std::move(format);
  // A map the new device cannot serve no longer applies.
  if (channelMap_ && channelMap_->validate(hardwareFormat_->channelCount()) != noErr)
    channelMap_.reset();
}

void AVAudioInputNode::useTones() {
  signal_.useTones();
}

bool AVAudioInputNode::useFile(const std::string& path) {
  std::shared_ptr<AVAudioFile> file;
  try {
    file = AVAudioFile::forReading(path);
  } catch (...) {  // the platform's error: no such file or no audio
    return false;
  }
  if (!file) return false;
  const auto format = file->processingFormat();
  const auto frames = file->length();
  if (!format || frames <= 0 || frames > (int64_t{1} << 26)) return false;
  auto buffer = AVAudioPCMBuffer::make(format, static_cast<uint32_t>(frames));
  if (!buffer || file->read(*buffer) || buffer->floatChannelData() == nullptr)
    return false;
  const uint32_t channels = format->channelCount();
  AudioChannels samples(channels, std::vector<float>(buffer->frameLength()));
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < buffer->frameLength(); ++i)
      samples[c][i] = format->isInterleaved() ? buffer->floatChannelData()[0][i * channels + c]
                                              : buffer->floatChannelData()[c][i];
  signal_.useSamples(std::move(samples));
  return true;
}

void AVAudioInputNode::process(const std::vector<const AudioChannels*>&, AudioChannels& output,
                               uint32_t frames) {
  std::shared_ptr<const AVAudioFormat> hardware;
  std::optional<ChannelMap> map;
  int64_t at = 0;
  {
    std::lock_guard lock(mutex_);
    hardware = hardwareFormat_;
    map = channelMap_;
    at = framesCaptured_;
    framesCaptured_ += frames;
  }
  const AudioChannels device =
      signal_.render(hardware->channelCount(), frames, at, hardware->sampleRate());
  const AudioChannels delivered =
      map && map->deliveredChannels() > 0 ? map->apply(device, frames) : device;
  output = fitChannels(delivered, static_cast<uint32_t>(output.size()), frames);
}

}  // namespace platform::audio
