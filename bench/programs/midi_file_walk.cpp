// Reads one Standard MIDI File and walks every event of every track, as a
// caller of the library would. Timed as a whole process (start-up included)
// against `midicsv FILE` on the same file, which reads it and writes it out
// as text. What it prints keeps the walk from being optimised away.

#include <cstdio>

#include "VoradEri/MIDI/MIDIFile/MIDIFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.mid\n", argv[0]);
    return 2;
  }
  const auto file = VoradEri::MIDIFile::fromPath(argv[1]);
  size_t events = 0;
  size_t bytes = 0;
  size_t metaEvents = 0;
  for (const auto& track : file.tracks()) {
    for (const auto& event : track.events()) {
      ++events;
      bytes += event.data.size();
    }
    for (const auto& meta : track.metaEvents()) metaEvents += meta.data().empty() ? 0 : 1;
  }
  std::printf("%zu chunks, %zu events (%zu bytes), %zu meta events\n", file.chunks.size(), events,
              bytes, metaEvents);
  return file.chunks.empty() ? 1 : 0;
}
