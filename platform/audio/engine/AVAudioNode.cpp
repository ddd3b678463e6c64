#include "platform/audio/engine/AVAudioNode.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>
#include <cstdio>
#include <typeinfo>

#include "platform/audio/dsp/RateConverterStream.h"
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

std::shared_ptr<const AVAudioFormat> AVAudioNode::renderFormat() const {
  return pass_.format != nullptr ? *pass_.format : outputFormat(0);
}

void AVAudioNode::notifyEngine() {
  if (AVAudioEngine* e = engine()) e->graphChanged();
}

std::shared_ptr<const AVAudioTime> AVAudioNode::lastRenderTime() const {
  if (!hasRendered_.load()) return nullptr;
  const double rate = outputFormat(0) ? outputFormat(0)->sampleRate() : 0;
  return std::make_shared<const AVAudioTime>(lastSampleTime_.load(), rate);
}

// What the calls of one tap's block share with its removal: whether the tap
// is gone, the thread running the block (if any) and, for a tap whose format
// has another rate than its bus, the running conversion.
struct AVAudioNode::TapCalls {
  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;
  std::optional<std::thread::id> running;
  std::unique_ptr<RateConverterStream> converter;
  double converterInRate = 0;
  int64_t convertedFrames = 0;
};

std::optional<AudioError> AVAudioNode::installTapOnBus(uint32_t bus, uint32_t bufferSize,
                                                       std::shared_ptr<const AVAudioFormat> format,
                                                       AVAudioNodeTapBlock block) {
  auto refuse = [](const char* condition) {
    AudioError error = AudioError::fromStatus(kAudio_ParamError);
    error.localizedDescription = std::string("required condition is false: ") + condition;
    return error;
  };
  if (bus >= numberOfOutputs()) return refuse("[_nodeImpl outputBusIsValid:bus]");
  if (!block) return refuse("nullptr != block");
  {
    std::lock_guard lock(tapsMutex_);
    if (taps_.count(bus) != 0) return refuse("nullptr == Tap()");
    taps_[bus] = {bufferSize, std::move(format),
                  std::make_shared<AVAudioNodeTapBlock>(std::move(block)),
                  dispatch::makeSerialQueue("AVAudioNode tap"), std::make_shared<TapCalls>()};
    tapCount_.store(static_cast<uint32_t>(taps_.size()));
  }
  notifyEngine();  // a tapped input runs with the engine
  return std::nullopt;
}

void AVAudioNode::removeTapOnBus(uint32_t bus) {
  std::shared_ptr<TapCalls> calls;
  {
    std::lock_guard lock(tapsMutex_);
    auto found = taps_.find(bus);
    if (found == taps_.end()) return;
    calls = found->second.calls;
    taps_.erase(found);
    tapCount_.store(static_cast<uint32_t>(taps_.size()));
  }
  {
    std::unique_lock lock(calls->mutex);
    calls->removed = true;
    calls->idle.wait(lock, [&] {
      return !calls->running || *calls->running == std::this_thread::get_id();
    });
  }
  notifyEngine();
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
  if (!inputs.empty() && inputs[0] != nullptr) fitChannelsInto(*inputs[0], output, frames);
}

uint32_t AVAudioNode::inputFramesFor(uint32_t frames) {
  if (honoursBypass() && auAudioUnit_->shouldBypassEffect()) return frames;
  return inputFramesNeeded(frames);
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
  // Every node here has one output bus; its slice is what bus 0 carries.
  deliverTap(0, output, frames, sampleTime);
}

void AVAudioNode::deliverTap(uint32_t bus, const AudioChannels& output, uint32_t frames,
                             int64_t sampleTime) {
  if (tapCount_.load(std::memory_order_acquire) == 0) return;
  Tap tap;
  {
    std::lock_guard lock(tapsMutex_);
    auto found = taps_.find(bus);
    if (found == taps_.end()) return;
    tap = found->second;
  }
  const auto busFormat = bus == 0 ? renderFormat() : outputFormat(bus);
  auto format = tap.format ? tap.format : busFormat;
  if (!format || format->channelCount() == 0) return;
  const uint32_t channels = format->channelCount();
  AudioChannels fitted = fitChannels(output, channels, frames);
  int64_t when = sampleTime;
  const double busRate = busFormat ? busFormat->sampleRate() : format->sampleRate();
  if (busRate > 0 && format->sampleRate() > 0 && busRate != format->sampleRate()) {
    // Runs on the render thread, one pass at a time; the lock only keeps a
    // removal from racing it.
    std::lock_guard lock(tap.calls->mutex);
    if (tap.calls->removed) return;
    if (!tap.calls->converter || tap.calls->converterInRate != busRate) {
      tap.calls->converter = RateConverterStream::make(busRate, format->sampleRate(), channels);
      tap.calls->converterInRate = busRate;
      tap.calls->convertedFrames =
          static_cast<int64_t>(static_cast<double>(sampleTime) * format->sampleRate() / busRate);
    }
    if (!tap.calls->converter) return;
    std::vector<const float*> in;
    for (const auto& channel : fitted) in.push_back(channel.data());
    fitted = tap.calls->converter->convert(in, frames);
    frames = fitted.empty() ? 0 : static_cast<uint32_t>(fitted[0].size());
    when = tap.calls->convertedFrames;
    tap.calls->convertedFrames += frames;
    if (frames == 0) return;
  }
  auto buffer = AVAudioPCMBuffer::make(format, std::max<uint32_t>(frames, 1));
  if (!buffer || buffer->floatChannelData() == nullptr) return;
  for (uint32_t c = 0; c < channels; ++c) {
    if (format->isInterleaved()) {
      for (uint32_t i = 0; i < frames; ++i)
        buffer->floatChannelData()[0][i * channels + c] = fitted[c][i];
    } else {
      std::copy_n(fitted[c].begin(), frames, buffer->floatChannelData()[c]);
    }
  }
  buffer->setFrameLength(frames);
  auto time = std::make_shared<const AVAudioTime>(when, format->sampleRate());
  auto queue = std::static_pointer_cast<dispatch::Queue>(tap.queue);
  queue->async([block = tap.block, calls = tap.calls, buffer, time] {
    {
      std::lock_guard lock(calls->mutex);
      if (calls->removed) return;
      calls->running = std::this_thread::get_id();
    }
    (*block)(buffer, time);
    std::lock_guard lock(calls->mutex);
    calls->running.reset();
    calls->idle.notify_all();
  });
}

}  // namespace platform::audio
