#pragma once
// Finds and loads the compressed-media module (MediaCodecs.h) the first time a
// compressed file is opened or encoded. It is looked for next to the program
// or library that holds this code, then where this build tree made it. When it
// cannot be loaded, compressed files fail as unreadable; PCM files never need
// it. Safe from any thread.

#include <string>

#include "platform/audio/files/MediaCodecs.h"

namespace platform::audio {

// The module's codecs, loaded on the first call (the module stays loaded);
// nullptr when it cannot be loaded, then `mediaModuleError()` says why.
const media::Codecs* mediaCodecs();
std::string mediaModuleError();

// Loads the module at one path: its codecs, or nullptr with the reason in
// `error` (no such file, not a shared object, no entry point, another
// interface version). What `mediaCodecs()` does for each place it looks.
const media::Codecs* loadMediaModule(const std::string& path, std::string* error);

// Tests: while hidden, `mediaCodecs()` answers nullptr as if the module were
// missing.
void setMediaModuleHidden(bool hidden);

}  // namespace platform::audio
