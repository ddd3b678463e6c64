#pragma once
// Plays a MIDI sequence through the platform sequencer, with the library's
// conveniences: loading a "mid" resource of the application bundle or the
// bytes of a file, looping and setting the length of all tracks at once,
// routing all tracks to one audio unit or MIDI endpoint, and positions and
// lengths as Durations.
//
// Every operation runs on the caller's thread and calls the sequencer at
// once; a player is used from one thread at a time. Load and start failures
// are logged and otherwise ignored: the player keeps whatever sequence it
// holds.

#include <memory>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"
#include "VoradEri/Sequencing/Duration.h"
#include "platform/audio/music/AVAudioSequencer.h"

namespace VoradEri {

class MIDIPlayer : public platform::audio::AVAudioSequencer {
 public:
  // Loads the bundle's resource "<filename>.mid" when there is one.
  MIDIPlayer(std::shared_ptr<platform::audio::AVAudioEngine> audioEngine,
             const std::string& filename);

  // Beats per minute of the Duration that length() gives; playback does not read it.
  virtual double tempo() const { return tempo_; }
  virtual void setTempo(double tempo) { tempo_ = tempo; }
  // Whether looping was last switched on through this player; not read back
  // from the tracks.
  virtual bool loopEnabled() const { return loopEnabled_; }
  virtual void setLoopEnabled(bool enabled) { loopEnabled_ = enabled; }

  // Loads the bytes of a MIDI file; a refusal is logged.
  virtual void sequence(const MIDIBytes& from);
  virtual void toggleLoop();
  // Loops every track over 0 ..< length().
  virtual void enableLooping();
  virtual void enableLooping(double loopLength);
  // Switches looping off on every track; loop ranges stay.
  virtual void disableLooping();
  // The longest track, at the library's sample rate and this player's tempo.
  virtual Duration length() const;
  // Sets every track's length and loop range (0 ..< beats); looping is not switched.
  virtual void setLength(const Duration& length);
  virtual void play();
  virtual void setDestinationAudioUnit(std::shared_ptr<platform::audio::AVAudioUnit> audioUnit);
  // The play position, at 60 beats per minute.
  virtual Duration currentPosition() const;
  // The play position within the length; 0 while the length is 0 (no track
  // or empty tracks), where there is nothing to loop over.
  virtual Duration currentLoopPosition() const;
  // Loads the bundle's resource "<filename>.mid"; a missing one is ignored
  // without a word, a refused one is logged.
  virtual void loadMIDIFile(const std::string& filename);
  virtual void setDestinationMIDIEndpoint(MIDIEndpointRef endpoint);

 private:
  double tempo_ = 120.0;
  bool loopEnabled_ = false;
};

}  // namespace VoradEri
