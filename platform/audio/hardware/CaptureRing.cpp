/*
 * Carries captured frames from the device thread to the render thread through one sample array and
 * two frame counters that only grow. The difference of the counters is how many frames are held,
 * and a counter modulo the capacity is its slot. write() and read() each copy first and then
 * publish their own counter, which the other side loads with acquire before touching the slots it
 * covers. Both report losses through overran(), while logging is left to write().
 */
#include "platform/audio/hardware/CaptureRing.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/log/Log.h"

namespace platform::audio {

// A prime above the capacity could never be reached and would leave the reader on silence, hence
// the min.
CaptureRing::CaptureRing(uint32_t channels, uint32_t capacityFrames, uint32_t primeFrames,
                         std::atomic<uint64_t>* overruns, std::string name)
    : channels_(std::max(1u, channels)),
      capacity_(std::max(1u, capacityFrames)),
      prime_(std::min<uint64_t>(primeFrames, capacity_)),
      samples_(capacity_ * channels_, 0.0f),
      sharedOverruns_(overruns),
      name_(std::move(name)) {}

void CaptureRing::overran() {
  overruns_.fetch_add(1);
  if (sharedOverruns_ != nullptr) sharedOverruns_->fetch_add(1);
}

void CaptureRing::write(const float* interleaved, uint32_t frames) {
  uint64_t at = written_.load(std::memory_order_relaxed);
  // Only slots the reader is done with are written: a full ring drops the
  // newest frames rather than race the reader over the oldest.
  const uint64_t room = capacity_ - (at - read_.load(std::memory_order_acquire));
  // With a capacity of 8, 10 written and 5 read, 5 are held and room is 3, so a write of 4 keeps 3
  // and drops 1.
  const auto fit = static_cast<uint32_t>(std::min<uint64_t>(room, frames));
  if (fit < frames) {
    dropped_.fetch_add(frames - fit);
    if (!dropping_) overran();
  }
  dropping_ = fit < frames;
  for (uint32_t i = 0; i < fit; ++i, ++at) {
    std::copy_n(interleaved + size_t{i} * channels_, channels_,
                samples_.begin() + static_cast<ptrdiff_t>((at % capacity_) * channels_));
  }
  written_.store(at, std::memory_order_release);
  // Said here, off the render thread: a line per run of losses.
  if (const uint64_t overruns = overruns_.load(); overruns != reported_) {
    static const log::Logger logger("com.apple.coreaudio", "avae");
    logger.error(fmt::format("{}: the capture lost frames ({} overruns, {} frames dropped, {} "
                             "frames missing when read, so far)",
                             name_, overruns, dropped_.load(), short_.load()));
    reported_ = overruns;
  }
}

uint32_t CaptureRing::read(std::vector<std::vector<float>>& channels, uint32_t frames) {
  const uint64_t end = written_.load(std::memory_order_acquire);
  const uint64_t from = read_.load(std::memory_order_relaxed);
  if (!primed_ && end - from >= prime_) primed_ = true;
  const auto available =
      primed_ ? static_cast<uint32_t>(std::min<uint64_t>(end - from, frames)) : 0u;
  if (available < frames && primed_) {
    // Running dry once filled: silence goes where frames were due.
    short_.fetch_add(frames - available);
    overran();
    // Until the ring has refilled to prime_, later reads give silence without counting another
    // overrun.
    primed_ = false;
  }
  for (uint32_t c = 0; c < channels.size(); ++c) {
    auto& out = channels[c];
    for (uint32_t i = 0; i < frames && i < out.size(); ++i) {
      out[i] = i < available && c < channels_
                   ? samples_[((from + i) % capacity_) * channels_ + c]
                   : 0.0f;
    }
  }
  // While priming, available is 0, so read_ stays put and the held frames build up.
  read_.store(from + available, std::memory_order_release);
  return available;
}

}  // namespace platform::audio
