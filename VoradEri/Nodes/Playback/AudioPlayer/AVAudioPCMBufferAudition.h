#pragma once
// `audition()` of a PCM buffer: hears a buffer once, for checking by ear.

#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"

namespace VoradEri {

// Plays `buffer` through a temporary engine and player and blocks the
// calling thread for its capacity in whole seconds (so a buffer shorter than
// a second is cut off at once), then stops the engine. An engine that does
// not start is logged and nothing plays. Never on the main thread when the
// player's completion matters: the main queue does not run meanwhile.
void audition(const PCMBuffer& buffer);

}  // namespace VoradEri
