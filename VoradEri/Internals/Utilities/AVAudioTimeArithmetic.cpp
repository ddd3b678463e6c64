/*
 * Moves, completes and compares audio times that may carry a host clock, a sample clock or both.
 * Offsets are worked out as doubles and return to integers through the checked helpers in the
 * unnamed namespace. An empty optional from one of these ends the calculation, and the public
 * function answers nullptr or none. Each new time is a fresh immutable object, so arguments are
 * never changed.
 */
#include "VoradEri/Internals/Utilities/AVAudioTimeArithmetic.h"

#include <cmath>

#include "platform/audio/format/HostTime.h"

namespace VoradEri {

using platform::audio::AVAudioTime;

namespace {

// Exclusive upper bounds for the casts below. The largest 64-bit integers have no exact double and
// would round up to these powers, so a test with <= against them would let an overflowing value
// through.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;

// `value` truncated toward zero, if it fits.
std::optional<uint64_t> truncatedUnsigned(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double whole = std::trunc(value);
  // Casting a double outside the target range is undefined, so the test comes first. A value such
  // as -0.5 has already become -0.0, which is not below 0, and gives 0.
  if (whole < 0 || whole >= twoTo64) return std::nullopt;
  return static_cast<uint64_t>(whole);
}

// Expects a value already made whole: adding truncates its frames, extrapolated rounds them. The
// lower bound is inclusive because -2^63 itself fits.
std::optional<int64_t> wholeSigned(double whole) {
  if (!std::isfinite(whole) || whole < -twoTo63 || whole >= twoTo63) return std::nullopt;
  return static_cast<int64_t>(whole);
}

std::optional<int64_t> checkedSum(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// a − b exactly, then as a double: differences of clocks are signed, never
// wrapped.
template <typename Integer>
double difference(Integer a, Integer b) {
  // Widening first keeps 5 - 8 at -3 for unsigned host times, and keeps low digits that two
  // separate conversions to double could lose on large clocks.
  return static_cast<double>(static_cast<__int128>(a) - static_cast<__int128>(b));
}

AudioTime make(const AVAudioTime& time) {
  return std::make_shared<const AVAudioTime>(time);
}

}  // namespace

double secondsPerHostTick() {
  // A function-local static is initialised once, even when several threads arrive together. A time
  // base of 125/3 gives about 41.67 nanoseconds.
  static const double seconds = [] {
    auto timebase = platform::audio::machTimebaseInfo();
    return static_cast<double>(timebase.numer) / static_cast<double>(timebase.denom) * 1e-9;
  }();
  return seconds;
}

// The host clock is unsigned, so the sign of the offset picks a checked addition or subtraction of
// its magnitude. From 1000, an offset of -2.7 ticks gives 998.
std::optional<uint64_t> offsetHostTime(uint64_t hostTime, double ticks) {
  uint64_t result;
  if (ticks >= 0) {
    auto forward = truncatedUnsigned(ticks);
    if (!forward || __builtin_add_overflow(hostTime, *forward, &result)) return std::nullopt;
  } else {
    auto back = truncatedUnsigned(-ticks);  // a NaN offset fails here
    if (!back || __builtin_sub_overflow(hostTime, *back, &result)) return std::nullopt;
  }
  return result;
}

AudioTime audioTimeNow() {
  return make(AVAudioTime(platform::audio::machAbsoluteTime()));
}

AudioTime adding(const AudioTime& time, double seconds) {
  if (!time) return nullptr;
  std::optional<uint64_t> hostTime;
  std::optional<int64_t> sampleTime;
  if (time->isHostTimeValid()) {
    hostTime = offsetHostTime(time->hostTime(), seconds / secondsPerHostTick());
    // One clock that cannot be moved fails the whole result, so the caller never gets a time with
    // only one of its clocks advanced.
    if (!hostTime) return nullptr;
  }
  if (time->isSampleTimeValid()) {
    // At 44100 Hz, 0.5 seconds adds 22050 frames.
    auto frames = wholeSigned(std::trunc(time->sampleRate() * seconds));
    if (frames) sampleTime = checkedSum(time->sampleTime(), *frames);
    if (!sampleTime) return nullptr;
  }
  if (hostTime && sampleTime) return make(AVAudioTime(*hostTime, *sampleTime, time->sampleRate()));
  if (hostTime) return make(AVAudioTime(*hostTime));
  if (sampleTime) return make(AVAudioTime(*sampleTime, time->sampleRate()));
  return time;
}

AudioTime extrapolated(const AudioTime& time, const AudioTime& anchor) {
  if (!time || !anchor) return nullptr;
  // These guards leave two cases: a time with only a host clock, or one with only a sample clock
  // at the anchor's rate. The branches below rely on that.
  bool sampleAtAnchorRate = time->isSampleTimeValid() && time->sampleRate() == anchor->sampleRate();
  if (!sampleAtAnchorRate && !time->isHostTimeValid()) return time;
  if (time->isHostTimeValid() && time->isSampleTimeValid()) return time;
  if (!anchor->isHostTimeValid() || !anchor->isSampleTimeValid()) return time;

  if (time->isHostTimeValid()) {
    double seconds = difference(time->hostTime(), anchor->hostTime()) * secondsPerHostTick();
    // Rounded to the nearest frame, unlike the truncation in adding. At 48000 Hz, a host time half
    // a second after an anchor at sample 1000 gives sample 25000.
    auto frames = wholeSigned(std::round(anchor->sampleRate() * seconds));
    auto sampleTime = frames ? checkedSum(anchor->sampleTime(), *frames) : std::nullopt;
    if (!sampleTime) return nullptr;
    return make(AVAudioTime(time->hostTime(), *sampleTime, anchor->sampleRate()));
  }
  double seconds = difference(time->sampleTime(), anchor->sampleTime()) / anchor->sampleRate();
  auto hostTime = offsetHostTime(anchor->hostTime(), seconds / secondsPerHostTick());
  if (!hostTime) return nullptr;
  return make(AVAudioTime(*hostTime, time->sampleTime(), anchor->sampleRate()));
}

std::optional<double> timeInterval(const AudioTime& time, const AudioTime& other) {
  if (!time || !other) return std::nullopt;
  if (time->isHostTimeValid() && other->isHostTimeValid()) {
    return difference(time->hostTime(), other->hostTime()) * secondsPerHostTick();
  }
  // By sample times, once one side has been completed from the other where needed.
  AudioTime receiver = time;
  AudioTime since = other;
  if (!(time->isSampleTimeValid() && other->isSampleTimeValid())) {
    if (time->isHostTimeValid() && time->isSampleTimeValid()) {
      since = extrapolated(other, time);
    } else if (other->isHostTimeValid() && other->isSampleTimeValid()) {
      receiver = extrapolated(time, other);
    } else {
      return std::nullopt;
    }
  }
  // Extrapolation past the limits, or a side with no clock at all.
  if (!receiver || !since || !receiver->isSampleTimeValid() || !since->isSampleTimeValid()) {
    return std::nullopt;
  }
  // Samples at no rate (or a rate that is no number) measure no time.
  const double rate = time->sampleRate();
  // Written as a negated comparison so that a NaN rate is rejected too.
  if (!(rate > 0) || !std::isfinite(rate)) return std::nullopt;
  return difference(receiver->sampleTime(), since->sampleTime()) / rate;
}

double secondsSinceHostTime(const AudioTime& time, uint64_t hostTime) {
  if (!time || !time->isHostTimeValid()) return 0;
  // The smaller host time is subtracted from the larger, so the unsigned difference cannot wrap;
  // the sign is applied after the conversion.
  if (hostTime <= time->hostTime()) {
    return AVAudioTime::secondsForHostTime(time->hostTime() - hostTime);
  }
  return -AVAudioTime::secondsForHostTime(hostTime - time->hostTime());
}

// An offset worth 2.7 ticks adds 2 and one of -0.4 adds 0, while -1 gives nullptr. A NaN offset
// also fails the comparison with -1 and ends as nullptr.
AudioTime audioTime(uint64_t hostTime, double addingSeconds) {
  auto timebase = platform::audio::machTimebaseInfo();
  double ticks = addingSeconds /
                 (static_cast<double>(timebase.numer) / static_cast<double>(timebase.denom) / 1e9);
  // Less than one tick back truncates to no move at all.
  auto whole = ticks > -1 ? truncatedUnsigned(ticks > 0 ? ticks : 0) : std::nullopt;
  uint64_t sum;
  if (!whole || __builtin_add_overflow(hostTime, *whole, &sum)) return nullptr;
  return make(AVAudioTime(sum));
}

}  // namespace VoradEri
