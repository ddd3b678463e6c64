#pragma once
// What the shell's three key handlers do to the key-up flag and the press
// generation before anything else, in one place so that the shell and the
// automation's tests agree on it. Each runs on the main thread, inside the
// handler it is named after.

#include <cstdint>

namespace Brindlemoor::ShellServices {

// Body of AppDelegate.hotKeyPressed before it hands the action on: clears
// keyUp, logs its state and starts a new press generation. Answers that
// generation; pass it to AppleScript::performAction so the action's repeat
// loop ends when a newer press or a release follows.
uint64_t hotKeyPressed();

// Body of AppDelegate.hotKeyReleased: sets keyUp, logs its state and moves
// the generation on.
void hotKeyReleased();

// Hot keys were paused (Logic Pro left the front, or quit): a held key's
// release would never reach us, so its repeat loop ends now. Moves the
// generation on; keyUp is left alone.
void hotKeysPaused();

// Body of AppDelegate.handleGlobalKeyEvent (key-up and modifier changes, the
// only end of a hot key recorded in Preferences): as hotKeyReleased.
void handleGlobalKeyEvent();

}  // namespace Brindlemoor::ShellServices
