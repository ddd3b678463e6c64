/*
 * Looks up a track in a list fetched for that one call, so the bounds test and the read see the
 * same list even if the sequencer's tracks change between calls.
 */
#include "VoradEri/MIDI/AVAudioSequencerCollection.h"

namespace VoradEri {

AVAudioSequencerCollection::Track AVAudioSequencerCollection::operator[](int index) const {
  const auto tracks = sequencer_->tracks();
  if (index < 0 || static_cast<size_t>(index) >= tracks.size()) return nullptr;
  return tracks[static_cast<size_t>(index)];
}

void rewind(platform::audio::AVAudioSequencer& sequencer) {
  sequencer.setCurrentPositionInBeats(0);
}

}  // namespace VoradEri
