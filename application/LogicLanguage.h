#pragma once
// Which interface language Logic Pro shows, read from the menu bar of the
// application under the mouse pointer.

#include "application/Language.h"

namespace Brindlemoor {

// The language whose File menu title is the third item of the menu bar of
// the application under the mouse pointer; english when nothing there tells
// (no screen, nothing under the pointer, no such menu bar). When the hit test
// finds nothing it logs "Unable to get UI Element attributes at position: ".
// Synchronous accessibility calls on the calling thread (any thread).
Language detectLogicLanguage();

}  // namespace Brindlemoor
