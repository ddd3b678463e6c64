/*
 * Press and release write the flag before advancing the generation; a pause only advances it, and
 * a global key event counts as a release.
 */
#include "application/ShellServices.h"

#include "application/KeyUpFlag.h"

namespace Brindlemoor::ShellServices {

uint64_t hotKeyPressed() {
  setKeyUp(false);
  logKeyUpState();
  return advancePressGeneration();
}

void hotKeyReleased() {
  setKeyUp(true);
  logKeyUpState();
  advancePressGeneration();
}

void hotKeysPaused() {
  advancePressGeneration();
}

void handleGlobalKeyEvent() {
  hotKeyReleased();
}

}  // namespace Brindlemoor::ShellServices
