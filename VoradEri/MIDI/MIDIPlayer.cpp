/*
 * Adds whole-sequence operations to the platform sequencer by applying each one to its tracks in
 * turn. Every operation walks the tracks present at that moment, so a setting reaches only those
 * tracks. The length is not stored but measured from the tracks on each call, and looping and the
 * loop position build on it.
 */
#include "VoradEri/MIDI/MIDIPlayer.h"

#include <algorithm>
#include <cmath>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/AVAudioSequencerCollection.h"
#include "platform/foundation/Bundle.h"

namespace VoradEri {

MIDIPlayer::MIDIPlayer(std::shared_ptr<platform::audio::AVAudioEngine> audioEngine,
                       const std::string& filename)
    : AVAudioSequencer(std::move(audioEngine)) {
  // A virtual call in a constructor runs this class's version, so a subclass's override is not
  // used for the first load.
  loadMIDIFile(filename);
}

void MIDIPlayer::sequence(const MIDIBytes& from) {
  if (auto error = loadFromData(from)) {
    Log(OSLog::general(), OSLogType::info, "sequence(from:)", "cannot load from data",
        error->localizedDescription);
  }
}

void MIDIPlayer::loadMIDIFile(const std::string& filename) {
  const auto path = platform::foundation::Bundle::main()->pathForResource(filename, "mid");
  if (!path) return;
  // The call yields an error on failure, so the true branch is the failed one; start() in play()
  // works the same way.
  if (loadFromURL("file://" + *path)) {
    Log(OSLog::general(), OSLogType::info, "loadMIDIFile(_:)",
        "failed to load MIDI into sequencer");
  }
}

void MIDIPlayer::play() {
  if (start()) {
    Log(OSLog::general(), OSLogType::info, "play()", "Could not start the sequencer");
  }
}

void MIDIPlayer::toggleLoop() {
  if (loopEnabled()) {
    disableLooping();
  } else {
    enableLooping();
  }
}

void MIDIPlayer::enableLooping() {
  // All tracks get the longest track's length, which keeps them in step: tracks of 4 and 16 beats
  // both loop over 16.
  enableLooping(length().beats);
}

void MIDIPlayer::enableLooping(double loopLength) {
  for (const auto& track : AVAudioSequencerCollection(*this)) {
    track->setLoopingEnabled(true);
    track->setLoopRange({0, loopLength});
  }
  setLoopEnabled(true);
}

void MIDIPlayer::disableLooping() {
  for (const auto& track : AVAudioSequencerCollection(*this)) track->setLoopingEnabled(false);
  setLoopEnabled(false);
}

Duration MIDIPlayer::length() const {
  // Starting at 0 gives a length of 0 beats when there are no tracks.
  double longest = 0;
  for (const auto& track : AVAudioSequencerCollection(*this)) {
    longest = std::max(longest, track->lengthInBeats());
  }
  return Duration(longest, Settings::sampleRate(), tempo());
}

void MIDIPlayer::setLength(const Duration& length) {
  for (const auto& track : AVAudioSequencerCollection(*this)) {
    // Shorter and longer tracks alike get this length: with 8 beats, tracks of 4 and 16 are both
    // set to 8. The loop range follows, so that it matches the new length.
    track->setLengthInBeats(length.beats);
    track->setLoopRange({0, length.beats});
  }
}

void MIDIPlayer::setDestinationAudioUnit(std::shared_ptr<platform::audio::AVAudioUnit> audioUnit) {
  for (const auto& track : AVAudioSequencerCollection(*this)) {
    track->setDestinationAudioUnit(audioUnit);
  }
}

void MIDIPlayer::setDestinationMIDIEndpoint(MIDIEndpointRef endpoint) {
  for (const auto& track : AVAudioSequencerCollection(*this)) {
    track->setDestinationMIDIEndpoint(endpoint);
  }
}

Duration MIDIPlayer::currentPosition() const {
  // At 60 beats per minute one beat lasts one second, so this player's tempo plays no part.
  return Duration(currentPositionInBeats(), Settings::sampleRate(), 60.0);
}

Duration MIDIPlayer::currentLoopPosition() const {
  // With a length of 16 beats, position 18 gives 2 and position 16 gives 0.
  const double loopLength = length().beats;
  // fmod by 0 is not a number; with nothing to loop over the position is 0.
  const double beats = loopLength > 0 ? std::fmod(currentPositionInBeats(), loopLength) : 0;
  return Duration(beats, Settings::sampleRate(), 60.0);
}

}  // namespace VoradEri
