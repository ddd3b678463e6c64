/*
 * Keeps the latest samples of channel 0 and passes them on. analyzeBuffer fills a fresh vector,
 * stores it as the tap's data and then calls the handler, without locking because its caller holds
 * the lock. The other methods take that lock themselves.
 */
#include "VoradEri/Taps/RawDataTap.h"

#include <algorithm>

namespace VoradEri {

std::shared_ptr<RawDataTap> RawDataTap::make(std::shared_ptr<Node> input, uint32_t bufferSize,
                                             Handler handler) {
  return std::shared_ptr<RawDataTap>(
      new RawDataTap(std::move(input), bufferSize, std::move(handler)));
}

// An empty handler becomes one that does nothing, so analyzeBuffer can call it without a check.
RawDataTap::RawDataTap(std::shared_ptr<Node> input, uint32_t bufferSize, Handler handler)
    : BaseTap(std::move(input), bufferSize),
      data_(bufferSize, 0.0f),
      handler_(handler ? std::move(handler) : Handler([](const std::vector<float>&) {})) {}

std::vector<float> RawDataTap::data() const {
  std::lock_guard hold(lock());
  return data_;
}

void RawDataTap::setData(std::vector<float> data) {
  std::lock_guard hold(lock());
  data_.swap(data);
}

void RawDataTap::stop() {
  BaseTap::stop();
  std::lock_guard hold(lock());
  std::fill(data_.begin(), data_.end(), 0.0f);
}

void RawDataTap::analyzeBuffer(const platform::audio::AVAudioPCMBuffer& buffer,
                               const platform::audio::AVAudioTime&) {
  const ChannelSamples samples = channelSamples(buffer, 0);
  // Without channel samples the previous data stays and the handler is not called.
  if (samples.first == nullptr) return;
  const uint32_t capacity = buffer.frameCapacity();
  const uint32_t offset = capacity - buffer.frameLength();
  std::vector<float> read(bufferSize(), 0.0f);
  // The sum is widened to 64 bits so it cannot wrap. With capacity 1024, frame length 1024 and
  // bufferSize 2048, indexes 0 to 1023 are copied and the rest stay 0.
  for (uint32_t i = 0; i < bufferSize() && offset + static_cast<uint64_t>(i) < capacity; ++i)
    read[i] = samples.first[static_cast<std::ptrdiff_t>(offset + i) * samples.stride];
  data_ = read;
  // The handler gets its own copy: it may set or clear `data` while it runs.
  handler_(read);
}

}  // namespace VoradEri
