#pragma once
// A Standard MIDI File read into memory: its chunks in file order, the header
// decoded (format, track count, time division) and the track chunks offered
// as tracks. Read only; a copy is independent of the original. Every derived
// value is recomputed from `chunks` on each call.
//
// Reading never fails: a file that cannot be read has no chunks, and reading
// stops, with an error in the log, at bytes that cannot be a chunk (a chunk
// header cut short, or a length that runs past the end of the file). Chunks of
// other types are stepped over, as the format allows.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VoradEri/MIDI/MIDIFile/MIDIFileHeaderChunk.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTempoTrack.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrack.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackChunk.h"
#include "VoradEri/MIDI/MIDITimeFormat.h"

namespace VoradEri {

struct MIDIFile {
  using Chunk = std::variant<MIDIFileHeaderChunk, MIDIFileTrackChunk>;

  std::string filename;  // the last path component of where it was read from
  std::vector<Chunk> chunks;

  // Reads the file at a "file://" URL (or a plain path) on the caller's thread.
  // Only a regular file of at most `maximumFileSize` bytes is read; anything
  // else (a device, a FIFO, a folder, a larger file) gives no chunks and an
  // info line in the general category saying why; a missing or unreadable
  // file gives no chunks quietly.
  static constexpr size_t maximumFileSize = size_t{64} << 20;
  static MIDIFile fromURL(const std::string& url);
  static MIDIFile fromPath(const std::string& path);
  // Cuts `bytes` into chunks as a file of that name. Track chunks read their
  // times with the time format and division of the header before them. The
  // chunks share the bytes rather than copy them (MIDIFileBytes).
  static MIDIFile fromBytes(std::string filename, MIDIFileBytes bytes);

  // The first header chunk; none without one.
  std::optional<MIDIFileHeaderChunk> headerChunk() const;
  // The track chunks after the leading header(s); empty when another header
  // follows them.
  std::vector<MIDIFileTrackChunk> trackChunks() const;
  // The track chunks as tracks, without the tempo track of a format-1 file.
  std::vector<MIDIFileTrack> tracks() const;
  // The first track of a format-1 file when it holds a set-tempo event.
  std::optional<MIDIFileTempoTrack> tempoTrack() const;

  // 0 (or none) without a header chunk.
  int format() const;
  int trackCount() const;
  std::optional<MIDITimeFormat> timeFormat() const;
  std::optional<int> ticksPerBeat() const;
  std::optional<int> framesPerSecond() const;
  std::optional<int> ticksPerFrame() const;
  uint16_t timeDivision() const;
};

}  // namespace VoradEri
