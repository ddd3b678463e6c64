/*
 * Converts host ticks to seconds through the time base: 24,000,000 ticks × 125 / 3 / 1e9 is 1 s.
 */
#include "platform/audio/format/AVAudioTime.h"

#include "platform/audio/format/HostTime.h"

namespace platform::audio {

double AVAudioTime::secondsForHostTime(uint64_t hostTime) {
  auto timebase = machTimebaseInfo();
  return static_cast<double>(hostTime) * timebase.numer / timebase.denom / 1e9;
}

}  // namespace platform::audio
