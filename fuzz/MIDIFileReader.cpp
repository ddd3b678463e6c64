// The library's Standard MIDI File reader: chunks, tracks, the tempo track
// and a note map of every track.
#include <cstddef>
#include <cstdint>

#include "VoradEri/MIDI/MIDIFile/MIDIFile.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackNoteMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace VoradEri;
  MIDIFile file = MIDIFile::fromBytes("fuzz.mid", MIDIBytes(data, data + size));
  (void)file.format();
  (void)file.ticksPerBeat();
  (void)file.framesPerSecond();
  (void)file.tempoTrack();
  auto tracks = file.tracks();
  for (const auto& track : tracks) {
    (void)track.events();
    (void)track.metaEvents();
    (void)track.name();
    (void)track.length();
  }
  for (int i = 0; i < static_cast<int>(tracks.size()) && i < 4; ++i) {
    MIDIFileTrackNoteMap map(file, i);
    (void)map.noteList();
    (void)map.noteSpan();
    (void)map.endOfTrack();
  }
  return 0;
}
