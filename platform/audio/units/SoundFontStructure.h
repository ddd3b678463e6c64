#pragma once
// Our own structural check of a SoundFont 2 file (RIFF 'sfbk') before
// libfluidsynth reads it: every chunk inside its parent and the file, the
// INFO, sdta and pdta lists present, the nine pdta tables of whole records
// in their order, and each table's indices within the table they point
// into. Samples and loops outside the data are left to the reader, which
// ignores or mends them. libfluidsynth hands a bank its
// own reader refuses to libinstpatch, which is not safe on broken input;
// a bank that passes here is one the SoundFont reader itself takes.
// Reads only the headers and the pdta tables, however large the samples.

#include <optional>
#include <string>

namespace platform::audio {

// None when the file at `path` is a well-formed SoundFont; else what is
// wrong with it (for a test or a log).
std::optional<std::string> soundFontStructureFault(const std::string& path);

}  // namespace platform::audio
