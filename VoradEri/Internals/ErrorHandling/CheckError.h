#pragma once
// Names a failed platform status code in the log. A reporting aid only: it
// returns nothing and the caller carries on whatever the code was.

#include "platform/audio/format/AudioStatus.h"

namespace VoradEri {

// 0 logs nothing. Any other code is logged once at error level: the
// platform's name for the code where it has one (MIDI codes on the midi
// category, all others on general), its decimal number otherwise.
// Callable from any thread.
void CheckError(platform::audio::OSStatus error);

}  // namespace VoradEri
