#include "platform/audio/music/AVMusicTrack.h"

#include "platform/audio/music/StandardMIDIFile.h"

namespace platform::audio {

std::vector<AVMusicEvent> AVMusicTrack::events() const {
  std::vector<AVMusicEvent> events;
  events.reserve(eventCount_);
  forEachEvent([&](double beat, const uint8_t* bytes, size_t size) {
    events.push_back({beat, EventBytes(bytes, size)});
  });
  return events;
}

void AVMusicTrack::forEachEvent(
    const std::function<void(double, const uint8_t*, size_t)>& f) const {
  if (!file_) return;
  StandardMIDIFile::walk(*file_, {begin_, end_, eventCount_, lengthInBeats_}, ticksPerQuarterNote_,
                         f);
}

}  // namespace platform::audio
