/*
 * Derives host ticks from the monotonic nanosecond clock by dividing by the time base.
 */
#include "platform/audio/format/HostTime.h"

#include "platform/dispatch/Clock.h"

namespace platform::audio {

namespace {
constexpr mach_timebase_info_data_t timebase{125, 3};
}

mach_timebase_info_data_t machTimebaseInfo() {
  return timebase;
}

uint64_t machAbsoluteTime() {
  // For example, 1000 ns is 8 whole groups of 125, so 24 ticks; 130 ns gives 3 + 15 / 125 = 3.
  uint64_t nanos = platform::dispatch::monotonicNanos();
  // Split so that nanos × denom cannot overflow.
  return nanos / timebase.numer * timebase.denom +
         nanos % timebase.numer * timebase.denom / timebase.numer;
}

}  // namespace platform::audio
