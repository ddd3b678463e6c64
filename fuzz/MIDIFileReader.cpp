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
  size_t seen = 0;
  for (const auto& track : tracks) {
    // The event views read the track only while they are walked.
    for (const auto& event : track.events()) seen += event.data.size();
    for (const auto& event : track.channelEvents()) seen += event.data.size();
    for (const auto& meta : track.metaEvents()) seen += meta.data().size();
    seen += track.chunk.chunkEvents().size();
    (void)track.name();
    (void)track.length();
  }
  (void)seen;
  for (int i = 0; i < static_cast<int>(tracks.size()) && i < 4; ++i) {
    MIDIFileTrackNoteMap map(file, i);
    (void)map.noteList();
    (void)map.noteSpan();
    (void)map.endOfTrack();
  }
  return 0;
}
