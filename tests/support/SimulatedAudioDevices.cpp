// Linked into every test program: tests play to the simulated built-in
// devices, so a started engine is deterministic and needs no sound card. A
// test that wants ALSA chooses an ALSA device itself.
#include "platform/audio/hardware/AudioHardware.h"

namespace {

const bool installed = [] {
  platform::audio::AudioHardware::restoreDefaults();
  return true;
}();

}  // namespace
