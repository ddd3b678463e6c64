/*
 * Decides what the hardware input delivers: it tracks the chosen device's format, an optional
 * channel map and a capture ring, and turns them into one output slice per render pass. Device and
 * map changes arrive through validators that make() installs on the I/O unit, and either can
 * refuse the new value. Format and map change together under mutex_, and the engine is notified
 * once that lock is released. The render pass snapshots both, fills the device's channels from the
 * ring, the simulated signal or silence, then maps and fits them to the output.
 */
#include "platform/audio/engine/AVAudioInputNode.h"

#include <cstring>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioChannelLayout.h"
#include "platform/audio/hardware/ALSADevices.h"

namespace platform::audio {

namespace {

// The standard format of any channel count (more than two need a layout).
std::shared_ptr<const AVAudioFormat> standardFormatOf(double rate, uint32_t channels) {
  if (channels <= 2) return AVAudioFormat::standardFormat(rate, channels);
  // The tag carries the channel count in its low 16 bits, so 6 channels give DiscreteInOrder | 6.
  auto layout = AVAudioChannelLayout::withLayoutTag(kAudioChannelLayoutTag_DiscreteInOrder |
                                                    (channels & 0xFFFFu));
  return layout ? standardFormatWithChannelLayout(rate, *layout) : nullptr;
}

}  // namespace

AVAudioInputNode::AVAudioInputNode()
    : AVAudioNode(std::make_shared<AUAudioUnit>(0)),
      hardwareFormat_(AVAudioFormat::standardFormat(44100.0, 2)) {}

void AVAudioInputNode::setDeviceChangeHandler(std::function<OSStatus(AudioDeviceID)> handler) {
  std::lock_guard lock(handlerMutex_);
  deviceChangeHandler_ = std::move(handler);
}

// The handler runs with handlerMutex_ held, so it must not call setDeviceChangeHandler, which
// takes the same non-recursive mutex. Choosing the current device again skips the handler but
// still refreshes the format.
OSStatus AVAudioInputNode::changeDevice(AudioDeviceID id) {
  {
    std::lock_guard lock(handlerMutex_);
    if (deviceChangeHandler_ && id != currentDevice()) {
      if (const OSStatus status = deviceChangeHandler_(id); status != noErr) return status;
    }
  }
  // Reached only when nothing refused the device, so a refusal leaves the hardware format and
  // channel map as they were.
  followDevice(id);
  return noErr;
}

std::shared_ptr<const AVAudioFormat> AVAudioInputNode::deviceFormat(AudioDeviceID id) const {
  if (AudioHardware::isSimulated(id) || !ALSADevices::exists(id)) return nullptr;
  const auto device = ALSADevices::find(id);
  if (!device || device->inputChannels == 0) return nullptr;
  // A device that takes many rates runs at the engine's, so that nothing
  // need be converted; one held to a rate of its own gives that.
  double preferred = 44100.0;
  if (AVAudioEngine* e = engine()) {
    // With the engine's output at 48000 Hz, 48000 is the rate asked for; without an engine or a
    // usable output rate, 44100 is.
    if (const auto output = e->outputNode().outputFormat(0); output && output->sampleRate() > 0)
      preferred = output->sampleRate();
  }
  const double rate = ALSADevices::captureRate(id, preferred, device->inputChannels);
  if (!(rate > 0)) return nullptr;
  return standardFormatOf(rate, device->inputChannels);
}

void AVAudioInputNode::followDevice(AudioDeviceID id) {
  const auto format = deviceFormat(id);
  if (!format) return;
  const auto current = inputFormat(0);
  // An equal rate and channel count returns early, which spares the engine a notification for a
  // format that did not change.
  if (current && current->channelCount() == format->channelCount() &&
      current->sampleRate() == format->sampleRate())
    return;
  setHardwareFormat(format);
}

AudioDeviceID AVAudioInputNode::currentDevice() const {
  AudioDeviceID id = 0;
  uint32_t size = sizeof id;
  if (AudioUnitGetProperty(*audioUnit_, kAudioOutputUnitProperty_CurrentDevice,
                           kAudioUnitScope_Global, 0, &id, &size) == noErr) {
    return id;
  }
  return AudioHardware::defaultInputDevice();
}

void AVAudioInputNode::setCaptureSource(std::shared_ptr<CaptureRing> ring) {
  // The parameter outlives the guard, so the old ring's reference is dropped after the lock is
  // released.
  std::lock_guard lock(captureMutex_);
  capture_.swap(ring);  // the old ring goes here, off the render thread
}

std::shared_ptr<AVAudioInputNode> AVAudioInputNode::make() {
  auto node = std::shared_ptr<AVAudioInputNode>(new AVAudioInputNode());
  // The node owns the unit and the unit keeps these validators; a shared pointer captured here
  // would form a cycle and the node would never be freed.
  std::weak_ptr<AVAudioInputNode> weak = node;
  // The input unit captures from a device the hardware knows.
  node->audioUnit_->setPropertyValidator(
      kAudioOutputUnitProperty_CurrentDevice,
      AudioHardware::currentDeviceValidator([weak](AudioDeviceID id) {
        auto self = weak.lock();
        return self ? self->changeDevice(id) : kAudioHardwareBadObjectError;
      }));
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
  {
    // Validating and storing under one lock keeps setHardwareFormat from changing the channel
    // count in between.
    std::lock_guard lock(mutex_);
    const OSStatus status = map->validate(hardwareFormat_->channelCount());
    if (status != noErr) return status;
    channelMap_ = std::move(map);
    ++mapVersion_;
  }
  // Called after mutex_ is released, because naturalFormat and inputFormat lock it too and it is
  // not recursive.
  notifyEngine();  // the node's format follows the map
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
  // A one-entry map on a stereo 44100 Hz device makes the node's format mono at 44100 Hz. An empty
  // map or a format without a rate falls through to the hardware format.
  if (channelMap_ && channelMap_->deliveredChannels() > 0 && hardwareFormat_->sampleRate() > 0)
    if (auto mapped =
            standardFormatOf(hardwareFormat_->sampleRate(), channelMap_->deliveredChannels()))
      return mapped;
  return hardwareFormat_;
}

void AVAudioInputNode::setHardwareFormat(std::shared_ptr<const AVAudioFormat> format) {
  if (!format) format = std::make_shared<const AVAudioFormat>();
  {
    std::lock_guard lock(mutex_);
    hardwareFormat_ = std::move(format);
    // A map the new device cannot serve no longer applies.
    if (channelMap_ && channelMap_->validate(hardwareFormat_->channelCount()) != noErr) {
      channelMap_.reset();
      ++mapVersion_;
    }
  }
  notifyEngine();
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
  // The limit is 67,108,864 frames, about 25 minutes at 44100 Hz, which also keeps the cast to 32
  // bits lossless.
  if (!format || frames <= 0 || frames > (int64_t{1} << 26)) return false;
  auto buffer = AVAudioPCMBuffer::make(format, static_cast<uint32_t>(frames));
  if (!buffer || file->read(*buffer) || buffer->floatChannelData() == nullptr)
    return false;
  const uint32_t channels = format->channelCount();
  AudioChannels samples(channels, std::vector<float>(buffer->frameLength()));
  // Interleaved samples sit at i * channels + c, so frame 3 of the right channel in a stereo file
  // is element 7. The loop is bounded by the frames actually read.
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
  int64_t at = 0;
  {
    std::lock_guard lock(mutex_);
    hardware = hardwareFormat_;
    // renderMapVersion_ starts at the largest value, so the first pass takes the map even while
    // mapVersion_ is still 0.
    if (renderMapVersion_ != mapVersion_) {  // copied only when it changed
      renderMap_ = channelMap_;
      renderMapVersion_ = mapVersion_;
    }
    // The position before this slice: with 512-frame slices the third starts at 1024. It advances
    // during device capture too.
    at = framesCaptured_;
    framesCaptured_ += frames;
  }
  // Sized once for the slice; a steady pass reuses the storage.
  device_.resize(hardware->channelCount());
  for (auto& channel : device_) channel.assign(frames, 0.0f);
  // Turns false only when the lock was taken and no ring was set. A failed try leaves it true, so
  // the slice stays silent instead of switching to the simulated signal.
  bool captured = true;
  if (std::unique_lock lock(captureMutex_, std::try_to_lock); lock.owns_lock()) {
    if (capture_) {
      capture_->read(device_, frames);
    } else {
      captured = false;
    }
  }
  if (!captured && !live_.load()) {
    signal_.renderInto(device_, frames, at, hardware->sampleRate());
  }
  // Uses the render thread's own copy, so no lock is held while mapping. An empty map counts as
  // none.
  if (renderMap_ && renderMap_->deliveredChannels() > 0) {
    mapped_.resize(renderMap_->deliveredChannels());
    for (auto& channel : mapped_) channel.assign(frames, 0.0f);
    renderMap_->applyInto(device_, mapped_, frames);
    fitChannelsInto(mapped_, output, frames);
  } else {
    fitChannelsInto(device_, output, frames);
  }
}

}  // namespace platform::audio
