#pragma once
// Our own structural check of a SoundFont 2 file (RIFF 'sfbk') before
// libfluidsynth reads it: every chunk inside its parent and the file, the
// INFO, sdta and pdta lists present, the nine pdta tables of whole records
// in their order, each table's indices within the table they point into,
// every sample header (and each zone's offsets into it) inside the sample
// data and of a known type, and no generator amount that silences its zone.
// The reader would drop or clamp these into a bank that loads and sounds
// nothing, replacing the instrument that played. libfluidsynth hands a bank its
// own reader refuses to libinstpatch, which is not safe on broken input;
// a bank that passes here is one the SoundFont reader itself takes.
// Reads only the headers and the pdta tables, however large the samples.

#include <optional>
#include <string>

namespace platform::audio {

// None when the file at `path` is a well-formed SoundFont; else what is
// wrong with it (for a test or a log).
std::optional<std::string> soundFontStructureFault(const std::string& path);

// The same of a DLS bank (RIFF 'DLS ', read by libfluidsynth through
// libinstpatch, which is no safer on broken input): its collection header,
// instruments (headers, regions as many as counted, key and velocity ranges
// in order, articulations inside their chunks), pool table and wave pool
// (8- or 16-bit PCM waves of whole frames), each region's wave link a cue
// of the table and each cue the offset of a wave, every loop inside its
// wave.
std::optional<std::string> dlsStructureFault(const std::string& path);

// Either check, as the file's RIFF form says.
std::optional<std::string> soundBankStructureFault(const std::string& path);

}  // namespace platform::audio
