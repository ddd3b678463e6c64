#pragma once
// Finds and loads the sound-bank module (SoundBankSynthesis.h) the first time
// a bank is loaded, where the media module is looked for
// (foundation/LoadableModule.h). Without it, banks fail to load with an error
// that says so; sample zones and presets of audio files never need it. Safe
// from any thread.

#include <string>

#include "platform/audio/units/SoundBankSynthesis.h"

namespace platform::audio {

// The module's library, loaded on the first call (it stays loaded); nullptr
// when it cannot be loaded, then `soundBankModuleError()` says why.
const soundbank::Library* soundBankLibrary();
std::string soundBankModuleError();

// Tests: while hidden, `soundBankLibrary()` answers nullptr as if the module
// were missing.
void setSoundBankModuleHidden(bool hidden);

}  // namespace platform::audio
