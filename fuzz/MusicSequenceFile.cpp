// The music-sequence stand-in's Standard MIDI File loading, and writing the
// loaded sequence back out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/music/MusicEvents.h"
#include "platform/audio/music/MusicSequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::audio;
  MusicSequence sequence{};
  if (NewMusicSequence(&sequence) != 0) return 0;
  if (MusicSequenceFileLoadData(sequence, std::vector<uint8_t>(data, data + size),
                                kMusicSequenceFile_MIDIType, 0) == 0) {
    std::vector<uint8_t> written;
    (void)MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 480, &written);
  }
  DisposeMusicSequence(sequence);
  return 0;
}
