/*
 * Tests arithmetic on audio times that may carry a host clock, a sample position, both or neither.
 * Small builders make each kind, and the tests add seconds, measure intervals and fill in a
 * missing clock from an anchor that has both. Seconds are turned into ticks or samples by
 * truncation, so expected values are exact whole numbers. Results that don't fit give null or an
 * empty optional and are never wrapped around.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VoradEri/Internals/Utilities/AVAudioTimeArithmetic.h"
#include "platform/dispatch/Clock.h"

using namespace VoradEri;
using platform::audio::AVAudioTime;

namespace {

AudioTime hostOnly(uint64_t host) {
  return std::make_shared<const AVAudioTime>(host);
}
AudioTime sampleOnly(int64_t sample, double rate) {
  return std::make_shared<const AVAudioTime>(sample, rate);
}
AudioTime both(uint64_t host, int64_t sample, double rate) {
  return std::make_shared<const AVAudioTime>(host, sample, rate);
}
// Truncates to whole ticks. A tick is 125/3 ns, so a second has 24 million and 0.5 s gives about
// 12 million.
uint64_t ticksFor(double seconds) {
  return static_cast<uint64_t>(seconds / secondsPerHostTick());
}

// About 41.7 s worth of ticks, which leaves room to step back a few seconds without passing zero.
constexpr uint64_t anchorHost = 1'000'000'000;

}  // namespace

TEST(AVAudioTimeArithmetic, HostTicksFollowTheTimeBase) {
  EXPECT_DOUBLE_EQ(secondsPerHostTick(), 125.0 / 3.0 * 1e-9);
  // Must be in place before the first reading, so that the time between the two readings is only
  // what the test advances.
  platform::dispatch::ScopedVirtualClock clock;
  auto before = audioTimeNow();
  clock->advance(1.5);
  auto after = audioTimeNow();
  EXPECT_FALSE(after->isSampleTimeValid());
  // The tolerance of 1e-7 s covers about two ticks, since each reading is a whole number of them.
  EXPECT_NEAR(*timeInterval(after, before), 1.5, 1e-7);
  EXPECT_NEAR(secondsSinceHostTime(after, before->hostTime()), 1.5, 1e-7);
  EXPECT_NEAR(secondsSinceHostTime(before, after->hostTime()), -1.5, 1e-7);  // signed
}

TEST(AVAudioTimeArithmetic, AddingMovesEveryValidClock) {
  auto start = both(anchorHost, 1000, 44100);
  auto later = adding(start, 1.0);
  EXPECT_EQ(later->sampleTime(), 45100);
  EXPECT_EQ(later->hostTime(), *offsetHostTime(anchorHost, 1.0 / secondsPerHostTick()));
  EXPECT_EQ(later->sampleRate(), 44100);
  EXPECT_EQ(adding(start, 0.00001)->sampleTime(), 1000);  // 0.441 frames truncate to none

  auto hostLater = adding(hostOnly(anchorHost), 0.5);
  EXPECT_FALSE(hostLater->isSampleTimeValid());
  EXPECT_EQ(hostLater->hostTime(), anchorHost + ticksFor(0.5));
  auto sampleEarlier = adding(sampleOnly(1000, 48000), -0.01);
  EXPECT_FALSE(sampleEarlier->isHostTimeValid());
  // 0.01 s at 48000 Hz is 480 samples, and 1000 less 480 is 520.
  EXPECT_EQ(sampleEarlier->sampleTime(), 520);

  auto noClock = std::make_shared<const AVAudioTime>();
  EXPECT_EQ(adding(noClock, 3.0), noClock);  // the very same object
}

TEST(AVAudioTimeArithmetic, OperatorsAddAndSubtractSeconds) {
  auto start = both(anchorHost, 100000, 48000);
  EXPECT_EQ((start - 2)->sampleTime(), adding(start, -2.0)->sampleTime());
  EXPECT_EQ((start - 2)->hostTime(), adding(start, -2.0)->hostTime());
  EXPECT_EQ((start + 1)->sampleTime(), 148000);
  EXPECT_EQ((start + 0.5)->sampleTime(), 124000);
  EXPECT_EQ((start - 0.5)->sampleTime(), 76000);
}

TEST(AVAudioTimeArithmetic, ExtrapolationFillsTheMissingClockFromTheAnchor) {
  auto anchor = both(anchorHost, 1000, 48000);
  auto hostHalfSecondLater = hostOnly(anchorHost + ticksFor(0.5));
  auto completed = extrapolated(hostHalfSecondLater, anchor);
  EXPECT_EQ(completed->hostTime(), hostHalfSecondLater->hostTime());
  // Half a second at 48000 Hz is 24000 samples, added to the anchor's 1000.
  EXPECT_EQ(completed->sampleTime(), 25000);
  EXPECT_EQ(completed->sampleRate(), 48000);

  auto fromSamples = extrapolated(sampleOnly(25000, 48000), anchor);
  EXPECT_EQ(fromSamples->hostTime(), *offsetHostTime(anchorHost, 0.5 / secondsPerHostTick()));
  EXPECT_EQ(fromSamples->sampleTime(), 25000);

  // Samples counted at another rate can't be placed on the anchor's clock. The time comes back as
  // the same object, as it also does when it is already complete or the anchor lacks a clock.
  auto otherRate = sampleOnly(25000, 44100);
  EXPECT_EQ(extrapolated(otherRate, anchor), otherRate);
  EXPECT_EQ(extrapolated(anchor, hostHalfSecondLater), anchor);
  EXPECT_EQ(extrapolated(hostHalfSecondLater, hostOnly(anchorHost)), hostHalfSecondLater);
}

TEST(AVAudioTimeArithmetic, IntervalsUseTheClocksTheTimesShare) {
  auto early = hostOnly(anchorHost);
  auto late = hostOnly(anchorHost + ticksFor(2.0));
  EXPECT_NEAR(*timeInterval(late, early), 2.0, 1e-7);
  EXPECT_NEAR(*timeInterval(early, late), -2.0, 1e-7);
  // The receiver's rate alone decides.
  EXPECT_DOUBLE_EQ(*timeInterval(sampleOnly(48000, 48000), sampleOnly(0, 96000)), 1.0);
  // One time has only a host clock and the other only samples, so there is nothing to compare.
  EXPECT_EQ(timeInterval(early, sampleOnly(0, 48000)), std::nullopt);
  // Samples at no rate measure no time (not an infinite one).
  EXPECT_EQ(timeInterval(sampleOnly(48000, 0), sampleOnly(0, 48000)), std::nullopt);
  EXPECT_EQ(timeInterval(sampleOnly(0, 0), sampleOnly(0, 0)), std::nullopt);
  // One side completed from the other.
  auto anchor = both(anchorHost, 0, 48000);
  EXPECT_NEAR(*timeInterval(anchor, late), -2.0, 1e-4);
  EXPECT_NEAR(*timeInterval(late, anchor), 2.0, 1e-4);
  EXPECT_EQ(timeInterval(anchor, std::make_shared<const AVAudioTime>()), std::nullopt);
}

TEST(AVAudioTimeArithmetic, SecondsSinceHostTimeOfATimeWithoutHostTimeIsZero) {
  // Zero stands in for no answer here, so a caller who must tell it from a real zero has to check
  // for a host time first.
  EXPECT_EQ(secondsSinceHostTime(sampleOnly(10, 48000), 5), 0.0);
}

TEST(AVAudioTimeArithmetic, HostTimeWithAddedSeconds) {
  EXPECT_EQ(audioTime(anchorHost, 0.25)->hostTime(), anchorHost + ticksFor(0.25));
  EXPECT_FALSE(audioTime(anchorHost, 0.25)->isSampleTimeValid());
  EXPECT_EQ(audioTime(anchorHost, -1e-9)->hostTime(), anchorHost);  // under one tick back
  // There would be room for this: a second is 24 million ticks and the anchor is at 1000 million.
  // audioTime refuses to go back by a whole tick or more, where adding accepts negative seconds.
  EXPECT_EQ(audioTime(anchorHost, -1.0), nullptr);
}

TEST(AVAudioTimeArithmetic, NothingPastTheLimitsIsWrapped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const uint64_t maxHost = std::numeric_limits<uint64_t>::max();
  const int64_t maxSample = std::numeric_limits<int64_t>::max();
  for (double ticks : {nan, inf, -inf, 1e20, -1e20}) {
    EXPECT_EQ(offsetHostTime(anchorHost, ticks), std::nullopt) << ticks;
  }
  // Near the top, a double can't tell neighbouring ticks apart and would round to 2^64, so the sum
  // has to be made in whole numbers to land exactly on the maximum.
  EXPECT_EQ(offsetHostTime(maxHost - 1, 1.0), maxHost);
  EXPECT_EQ(offsetHostTime(maxHost, 1.0), std::nullopt);
  // The offset is truncated before it is applied: -5.9 becomes -5 and reaches 0, while -6 would
  // pass below it.
  EXPECT_EQ(offsetHostTime(5, -5.9), 0u);
  EXPECT_EQ(offsetHostTime(5, -6.0), std::nullopt);

  EXPECT_EQ(adding(hostOnly(100), -1.0), nullptr);
  EXPECT_EQ(adding(hostOnly(anchorHost), nan), nullptr);
  EXPECT_EQ(adding(sampleOnly(maxSample - 10, 48000), 1.0), nullptr);
  EXPECT_EQ(adding(sampleOnly(0, 48000), 1e300), nullptr);
  EXPECT_EQ(adding(both(anchorHost, maxSample, 48000), 1.0), nullptr);
  // The smallest 64-bit integer has no positive counterpart, so subtraction can't negate it as an
  // integer.
  EXPECT_EQ(hostOnly(0) - std::numeric_limits<int64_t>::min(), nullptr);
  EXPECT_EQ(audioTime(maxHost, 1.0), nullptr);
  EXPECT_EQ(audioTime(anchorHost, nan), nullptr);

  // The host time alone is in range, but some 7.7e11 s at 48000 Hz would be added to a sample
  // position already at its maximum.
  EXPECT_EQ(extrapolated(hostOnly(maxHost), both(0, maxSample, 48000)), nullptr);
  EXPECT_EQ(extrapolated(sampleOnly(maxSample, 48000), both(0, -maxSample, 48000)), nullptr);
  // Differences far apart stay signed and exact enough.
  EXPECT_LT(*timeInterval(hostOnly(0), hostOnly(maxHost)), 0);
  EXPECT_GT(*timeInterval(sampleOnly(maxSample, 1), sampleOnly(-maxSample, 1)), 0);
}
