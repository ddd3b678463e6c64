#pragma once
// Stand-in for the mouse pointer (NSEvent.mouseLocation): where the pointer is
// in the global screen space, origin at the bottom left of the main screen.
// The simulated desktop moves it; code above reads it. Safe from any thread.

#include "platform/appkit/Screen.h"

namespace platform::appkit {

// NSEvent.mouseLocation.
Point mouseLocation();

// The simulated desktop's side: moves the pointer (no clamping to a screen,
// as a pointer on a screen that was since detached keeps its place).
void setMouseLocation(Point location);

}  // namespace platform::appkit
