#include "platform/audio/engine/AVAudioNode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <typeinfo>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/dispatch/Queue.h"

namespace platform::audio {

AVAudioNode::AVAudioNode(std::shared_ptr<AUAudioUnit> unit)
    : auAudioUnit_(unit ? std::move(unit) : std::make_shared<AUAudioUnit>()) {}

AVAudioNode::~AVAudioNode() = default;

uint32_t AVAudioNode::numberOfInputs() const {
  return auAudioUnit_->inputBusses().count();
}

std::shared_ptr<const AVAudioFormat> AVAudioNode::naturalFormat() const {
  return AVAudioFormat::standardFormat(44100.0, 2);
}

std::shared_ptr<const AVAudioFormat> AVAudioNode::outputFormat(uint32_t bus) const {
  if (auto* e = engine()) {
    if (auto format = e->formatOfOutput(this, bus)) return format;
  }
  return naturalFormat();
}

std::shared_ptr<const AVAudioFormat> AVAudioNode::inputFormat(uint32_t bus) const {
  if (auto* e = engine()) {
    if (auto format = e->formatOfInput(this, bus)) return format;
  }
  return naturalFormat();
}

std::shared_ptr<const AVAudioTime> AVAudioNode::lastRenderTime() const {
  if (!hasRendered_.load()) return nullptr;
  const double rate = outputFormat(0) ? outputFormat(0)->sampleRate() : 0;
  return std::make_shared<const AVAudioTime>(lastSampleTime_.load(), rate);
}

bool AVAudioNode::installTapOnBus(uint32_t bus, uint32_t bufferSize,
                                  std::shared_ptr<const AVAudioFormat> format,
                                  AVAudioNodeTapBlock block) {
  if (bus >= numberOfOutputs() || !block) return false;
  std::lock_guard lock(tapsMutex_);
  if (taps_.count(bus) != 0) return false;
  taps_[bus] = {bufferSize, std::move(format),
                std::make_shared<AVAudioNodeTapBlock>(std::move(block)),
                dispatch::makeSerialQueue("AVAudioNode tap")};
  return true;
}

void AVAudioNode::removeTapOnBus(uint32_t bus) {
  std::lock_guard lock(tapsMutex_);
  taps_.erase(bus);
}

bool AVAudioNode::hasTapOnBus(uint32_t bus) const {
  std::lock_guard lock(tapsMutex_);
  return taps_.count(bus) != 0;
}

std::string AVAudioNode::description() const {
  std::string name = typeid(*this).name();
  // The mangled name of a class in our namespace ends with its own name.
  size_t end = name.size();
  if (end > 0 && name[end - 1] == 'E') --end;
  size_t start = end;
  while (start > 0 && std::isalpha(static_cast<unsigned char>(name[start - 1]))) --start;
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + name.substr(start, end - start) + ": " + address + ">";
}

void AVAudioNode::process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
                          uint32_t frames) {
  if (!inputs.empty() && inputs[0] != nullptr) {
    output = fitChannels(*inputs[0], static_cast<uint32_t>(output.size()), frames);
  }
}

void AVAudioNode::render(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
                         uint32_t frames, int64_t sampleTime) {
  if (honoursBypass() && auAudioUnit_->shouldBypassEffect()) {
    AVAudioNode::process(inputs, output, frames);
  } else {
    process(inputs, output, frames);
  }
  auAudioUnit_->advanceRender(frames);
  lastSampleTime_.store(sampleTime);
  hasRendered_.store(true);
  deliverTaps(output, frames, sampleTime);
}

void AVAudioNode::deliverTaps(const AudioChannels& output, uint32_t frames, int64_t sampleTime) {
  Tap tap;
  {
    std::lock_guard lock(tapsMutex_);
    auto found = taps_.find(0);
    if (found == taps_.end()) return;
    tap = found->second;
  }
  auto format = tap.format ? tap.format : outputFormat(0);
  auto buffer = AVAudioPCMBuffer::make(format, std::max<uint32_t>(frames, 1));
  if (!buffer || buffer->floatChannelData() == nullptr) return;
  const uint32_t channels = format->channelCount();
  const AudioChannels fitted = fitChannels(output, channels, frames);
  for (uint32_t c = 0; c < channels; ++c) {
    if (format->isInterleaved()) {
      for (uint32_t i = 0; i < frames; ++i)
        buffer->floatChannelData()[0][i * channels + c] = fitted[c][i];
    } else {
      std::copy_n(fitted[c].begin(), frames, buffer->floatChannelData()[c]);
    }
  }
  buffer->setFrameLength(frames);
  auto when = std::make_shared<const AVAudioTime>(sampleTime, format->sampleRate());
  auto queue = std::static_pointer_cast<dispatch::Queue>(tap.queue);
  queue->async([block = tap.block, buffer, when] { (*block)(buffer, when); });
}

}  // namespace platform::audio
