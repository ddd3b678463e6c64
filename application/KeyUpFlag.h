#pragma once
// The process-wide key-up flag and press generation that tie a held hot key
// to the automation's repeat loop.
//
// The shell's key handlers write them on the main thread; the repeat loop
// polls them on the worker that runs the action, and a one-shot action sets
// the flag on whatever thread runs it. Both are atomics, so every poll sees
// the latest write. All functions are safe from any thread.

#include <cstdint>

namespace Brindlemoor {

// keyUp: false when the process starts.
bool keyUp();
void setKeyUp(bool value);

// Writes "- - - - Key up : true" or "... false" (the flag's current value) to
// standard output.
void logKeyUpState();

// A count of hot-key presses and releases seen by the shell. A repeat loop
// remembers the generation it started under and ends once it has moved on,
// so a newer press never shares Logic Pro with an older held action.
uint64_t pressGeneration();
// Moves the generation on and answers the new one.
uint64_t advancePressGeneration();

}  // namespace Brindlemoor
