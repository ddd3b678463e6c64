#pragma once
// Arithmetic on audio times: moving a time by seconds, completing a time with
// the clock it lacks from an anchor, differences in seconds, and host ticks.
// All functions are pure and safe on any thread, render threads included.
//
// Limits: a result that would need an integer the clocks cannot hold (a
// non-finite or out-of-range tick or frame count, a host time below 0 or past
// 2^64 - 1, a sample time past signed 64 bits) is never wrapped: the time
// functions answer nullptr and the interval answers none. A null time given
// as an argument gives the same empty answer.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/audio/format/AVAudioTime.h"

namespace VoradEri {

using AudioTime = std::shared_ptr<const platform::audio::AVAudioTime>;

// The length of one host tick in seconds, computed once from the time base.
double secondsPerHostTick();

// `hostTime` moved by `ticks` (truncated toward zero); none past the limits.
std::optional<uint64_t> offsetHostTime(uint64_t hostTime, double ticks);

// A time holding only the host time of now.
AudioTime audioTimeNow();

// `time` moved by `seconds` on each valid clock (frames = rate × seconds,
// truncated); `time` itself when neither clock is valid.
AudioTime adding(const AudioTime& time, double seconds);

inline AudioTime operator+(const AudioTime& time, double seconds) {
  return adding(time, seconds);
}
inline AudioTime operator-(const AudioTime& time, double seconds) {
  return adding(time, -seconds);
}
template <std::integral Seconds>
AudioTime operator+(const AudioTime& time, Seconds seconds) {
  return adding(time, static_cast<double>(seconds));
}
template <std::integral Seconds>
AudioTime operator-(const AudioTime& time, Seconds seconds) {
  // Negated as a double: the most negative integer has no negative.
  return adding(time, -static_cast<double>(seconds));
}

// `time` completed with the clock it lacks, read from `anchor`, which must
// hold both; a sample time counts only at the anchor's rate. Otherwise (or
// when `time` already has both clocks) `time` itself.
AudioTime extrapolated(const AudioTime& time, const AudioTime& anchor);

// Seconds from `other` to `time`: by host times when both have one, else by
// sample times (at `time`'s rate), else by completing one from the other.
// None when the two share no clock, or when sample times would be measured
// at a rate of 0 (or one that is no number).
std::optional<double> timeInterval(const AudioTime& time, const AudioTime& other);

// Seconds from `hostTime` to the host time of `time`, negative when
// `hostTime` is later; 0 when `time` has no valid host time.
double secondsSinceHostTime(const AudioTime& time, uint64_t hostTime);

// A host-only time `seconds` after `hostTime`, converted with the time base
// read afresh. Moving back by a tick or more is outside its limits.
AudioTime audioTime(uint64_t hostTime, double addingSeconds);

}  // namespace VoradEri
