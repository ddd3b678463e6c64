#pragma once
// Our own structural check of a SoundFont 2 file (RIFF 'sfbk') before
// libfluidsynth reads it: every chunk inside its parent and the file, the
// INFO, sdta and pdta lists present, the nine pdta tables of whole records
// in their order, each table's indices within the table they point into,
// every sample header (and each zone's offsets into it) inside the sample
// data and of a known type, and no generator amount that silences its zone;
// and which programs reach no sample at all. The reader would drop or clamp
// these into a bank (or program) that loads and sounds nothing, replacing
// the instrument that played. libfluidsynth hands a bank its
// own reader refuses to libinstpatch, which is not safe on broken input;
// a bank that passes here is one the SoundFont reader itself takes.
// Reads only the headers and the pdta tables, however large the samples.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::audio {

// A SoundFont program: its bank (128 the percussion bank) and number.
using SoundFontProgram = std::pair<uint16_t, uint16_t>;

// None when the file at `path` is a well-formed SoundFont; else what is
// wrong with it (for a test or a log). `silent`, when given, receives the
// programs of a well-formed one none of whose zones reaches an instrument
// zone with a sample: the reader takes such a program, which plays nothing.
std::optional<std::string> soundFontStructureFault(const std::string& path,
                                                   std::vector<SoundFontProgram>* silent = nullptr);

// The same of a DLS bank (RIFF 'DLS ', read by libfluidsynth through
// libinstpatch, which is no safer on broken input): its collection header,
// instruments (headers, regions as many as counted, key and velocity ranges
// in order, articulations inside their chunks), pool table and wave pool
// (8- or 16-bit PCM waves of whole frames), each region's wave link a cue
// of the table and each cue the offset of a wave, every loop inside its
// wave.
std::optional<std::string> dlsStructureFault(const std::string& path);

// Either check, as the file's RIFF form says (`silent` as above; none for a
// DLS bank).
std::optional<std::string> soundBankStructureFault(const std::string& path,
                                                   std::vector<SoundFontProgram>* silent = nullptr);

}  // namespace platform::audio
