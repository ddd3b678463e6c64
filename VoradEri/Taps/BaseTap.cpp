/*
 * Carries buffers from a node's platform tap to the analysis. start() installs a block that calls
 * forwardTapBuffer on the tap thread, which posts to the main queue, where analyzeIfStarted takes
 * the lock and calls the virtual analyzeBuffer. Changing the bus or the node is a stop, a swap and
 * a start, because removeTap finds the platform tap through the current bus_ and input_.
 */
#include "VoradEri/Taps/BaseTap.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Taps/PlatformBus.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/dispatch/Queue.h"

namespace VoradEri {

std::shared_ptr<BaseTap> BaseTap::make(std::shared_ptr<Node> input, uint32_t bufferSize) {
  return std::shared_ptr<BaseTap>(new BaseTap(std::move(input), bufferSize));
}

BaseTap::BaseTap(std::shared_ptr<Node> input, uint32_t bufferSize)
    : bufferSize_(bufferSize), input_(std::move(input)) {}

int64_t BaseTap::bus() const {
  std::lock_guard hold(lock_);
  return bus_;
}

void BaseTap::setBus(int64_t bus) {
  const bool wasStarted = isStarted();
  // Must come before bus_ changes, or removeTap would look on the new bus and leave the old tap
  // installed.
  if (wasStarted) stop();
  {
    std::lock_guard hold(lock_);
    bus_ = bus;
  }
  if (wasStarted) start();
}

std::shared_ptr<Node> BaseTap::input() const {
  std::lock_guard hold(lock_);
  return input_;
}

void BaseTap::setInput(std::shared_ptr<Node> input) {
  if (input == this->input()) return;
  const bool wasStarted = isStarted();
  if (wasStarted) stop();
  {
    std::lock_guard hold(lock_);
    // After the swap the parameter holds the old node, so this reference to it is let go after the
    // lock is released.
    input_.swap(input);
  }
  if (wasStarted) start();
}

void BaseTap::start() {
  std::lock_guard hold(lock_);
  if (isStarted_.load()) return;
  // Set before the node is checked, so the early returns below leave the tap started without a
  // platform tap.
  isStarted_.store(true);
  removeTap();
  auto node = input_ ? input_->avAudioNode() : nullptr;
  if (node == nullptr || node->engine() == nullptr) {
    Log(OSLog::general(), OSLogType::info, "start()",
        "The tapped node isn't attached to the engine");
    return;
  }
  const auto bus = platformBus(bus_);
  if (!bus) return;
  const auto refused =
      node->installTapOnBus(*bus, bufferSize_, nullptr,
                            [self = shared_from_this()](Buffer buffer, Time time) {
                              self->forwardTapBuffer(std::move(buffer), std::move(time));
                            });
  // Another tap already on the bus keeps it: say why this one hears nothing.
  if (refused)
    Log(OSLog::general(), OSLogType::info, "start()", "Error: Can't install tap on bus",
        bus_, refused->localizedDescription);
}

void BaseTap::stop() {
  std::lock_guard hold(lock_);
  removeTap();
  isStarted_.store(false);
}

void BaseTap::stopIfStarted() {
  if (isStarted()) stop();
}

void BaseTap::removeTap() {
  std::lock_guard hold(lock_);
  auto node = input_ ? input_->avAudioNode() : nullptr;
  if (node == nullptr || node->engine() == nullptr) {
    Log(OSLog::general(), OSLogType::info, "removeTap()",
        "The tapped node isn't attached to the engine");
    return;
  }
  if (const auto bus = platformBus(bus_)) node->removeTapOnBus(*bus);
}

void BaseTap::forwardTapBuffer(Buffer buffer, Time time) {
  if (buffer == nullptr) return;
  // A length beyond the capacity would read past the samples.
  buffer->setFrameLength(std::min(bufferSize_, buffer->frameCapacity()));
  // The task owns the tap and the buffer, so both outlive the tap block's return.
  platform::dispatch::mainQueue()->async(
      [self = shared_from_this(), buffer = std::move(buffer), time = std::move(time)] {
        self->analyzeIfStarted(buffer, time);
      });
}

void BaseTap::analyzeIfStarted(const Buffer& buffer, const Time& time) {
  std::lock_guard hold(lock_);
  // Tested under the lock: a stop() on another thread either waits for the running analysis or
  // makes this buffer drop.
  if (!isStarted_.load()) return;
  // Stands in for a missing time, as analyzeBuffer takes a reference.
  static const platform::audio::AVAudioTime noTime;
  analyzeBuffer(*buffer, time ? *time : noTime);
}

void BaseTap::analyzeBuffer(const platform::audio::AVAudioPCMBuffer&,
                            const platform::audio::AVAudioTime&) {}

ChannelSamples channelSamples(const platform::audio::AVAudioPCMBuffer& buffer, uint32_t channel) {
  float* const* planes = buffer.floatChannelData();
  const auto& format = buffer.format();
  if (planes == nullptr || format == nullptr || channel >= format->channelCount()) return {};
  // Interleaved samples share plane 0: channel 1 of a stereo buffer starts at index 1 and steps by
  // 2, giving 1, 3, 5.
  if (format->isInterleaved())
    return {planes[0] + channel, static_cast<std::ptrdiff_t>(buffer.stride())};
  return {planes[channel], 1};
}

}  // namespace VoradEri
