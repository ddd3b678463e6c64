#pragma once
// Stand-in for the host clock of mach: a tick counter on the monotonic clock
// and its time base. The time base is fixed at 125/3 nanoseconds per tick, as
// on current Macs, so code that confuses ticks with nanoseconds shows it.
// Ticks follow platform::dispatch's clock, so a test's virtual clock drives
// them. Safe from any thread.

#include <cstdint>

namespace platform::audio {

struct mach_timebase_info_data_t {
  uint32_t numer = 0;
  uint32_t denom = 0;
};

// Nanoseconds per tick = numer / denom.
mach_timebase_info_data_t machTimebaseInfo();

// Ticks since an arbitrary start; never goes back.
uint64_t machAbsoluteTime();

}  // namespace platform::audio
