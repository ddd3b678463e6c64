#include "VoradEri/MIDI/MIDIFile/MIDIFileTempoTrack.h"

#include <algorithm>
#include <cmath>

#include "VoradEri/MIDI/MIDIByteUtilities.h"

namespace VoradEri {

std::optional<MIDIFileTempoTrack> MIDIFileTempoTrack::fromTrackChunk(
    const MIDIFileTrackChunk& trackChunk) {
  MIDIFileTrack track{trackChunk};
  for (const auto& meta : track.metaEvents()) {
    if (meta.type() == MIDICustomMetaEventType::setTempo) {
      return MIDIFileTempoTrack{track, meta.data()};
    }
  }
  return std::nullopt;
}

float MIDIFileTempoTrack::tempo() const {
  const size_t n = std::min<size_t>(3, tempoData.size());
  const auto microseconds = integerFromHexBytes(MIDIBytes(tempoData.end() - n, tempoData.end()));
  if (!microseconds || *microseconds == 0) return 120.0f;
  const float quotient = 60000000.0f / static_cast<float>(*microseconds);
  return static_cast<float>(std::trunc(static_cast<double>(quotient) * 10000) * 0.0001);
}

}  // namespace VoradEri
