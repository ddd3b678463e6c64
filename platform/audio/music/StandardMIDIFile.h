#pragma once
// Reading and writing the bytes of Standard MIDI Files (formats 0, 1 and 2),
// shared by the sequencer stand-ins.
//
// Reading takes the header, every "MTrk" chunk and every event but empty
// text events (they say nothing; the writer pads long waits with them);
// chunks of other types are skipped. A file whose header is missing or damaged, whose
// chunks run past its end, or whose events cannot be read gives none. Event
// times are in beats (SMPTE divisions count at 120 beats per minute).
//
// VoradEri's MIDIFile reads the same bytes with a reader of its own on
// purpose: it keeps the events it could read before damage, counts a
// zero-length chunk at the end of the input as missing and hands events out
// with their delta bytes, while this reader refuses a damaged file whole, as
// the sequence loaders answer. A shared byte reader would have to carry both
// answers to damaged input, so each keeps its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/audio/music/AVMusicTrack.h"

namespace platform::audio {

struct StandardMIDIFile {
  int format = 0;
  // Ticks per quarter note as the header gives it (SMPTE divisions are
  // turned into the equivalent count at 120 beats per minute).
  double ticksPerQuarterNote = 480;
  // Each track's events as the file holds them: a channel message with its
  // status byte (running status resolved), F0 or F7 with the length and data
  // of system exclusive, or FF, type, length and data of a meta event; the
  // end-of-track event included.
  std::vector<std::vector<AVMusicEvent>> tracks;
  // Each track's length in beats: the time of its last event.
  std::vector<double> lengths;

  static std::optional<StandardMIDIFile> read(const std::vector<uint8_t>& bytes);

  // The same reading for a loader that builds events of its own: nothing is
  // kept here. The file is checked whole first, so a damaged one hands out
  // nothing and answers false; then the header, and each track with the
  // number of its events, the events in file order (their tick count from
  // the track's start, their beat, and their bytes as in `tracks`, valid
  // during the call only) and its length.
  class Visitor {
   public:
    virtual ~Visitor() = default;
    virtual void header(int format, double ticksPerQuarterNote) = 0;
    virtual void beginTrack(size_t events) = 0;
    virtual void event(uint64_t ticks, double beat, const uint8_t* bytes, size_t size) = 0;
    virtual void endTrack(double length) = 0;
  };
  static bool read(const std::vector<uint8_t>& bytes, Visitor& visitor);

  // What reading finds in a file but the events: the header, and each
  // track chunk's data [begin, end) in the bytes, with the number of its
  // events and its length. None for a damaged file, as above.
  struct Layout {
    struct Track {
      size_t begin = 0;
      size_t end = 0;
      size_t events = 0;
      double length = 0;
    };
    int format = 0;
    double ticksPerQuarterNote = 480;
    std::vector<Track> tracks;
  };
  static std::optional<Layout> layout(const std::vector<uint8_t>& bytes);
  // The events of a track of `layout(bytes)`, in file order, to
  // `f(beat, bytes, size)` (bytes valid during the call only).
  static void walk(const std::vector<uint8_t>& bytes, const Layout::Track& track,
                   double ticksPerQuarterNote,
                   const std::function<void(double beat, const uint8_t* bytes, size_t size)>& f);

  // A format-1 file at `ticksPerQuarterNote` (1...32767); event times are
  // rounded to whole ticks and events are written in the order given, their
  // bytes as above. A track whose last event is not an end of track gets one
  // at its length (or its last event, when later). A wait longer than one
  // delta can say (2^28 ticks) is carried by empty text events (FF 01 00),
  // which read() passes over; an event past the last tick a file holds
  // (2^32 - 1) is left out and its beat handed to `refused`, but for a note
  // off or the end of track, which is written at that last tick (the note
  // it ends began in time).
  std::vector<uint8_t> write(const std::function<void(double beat)>& refused = [](double) {}) const;
};

}  // namespace platform::audio
