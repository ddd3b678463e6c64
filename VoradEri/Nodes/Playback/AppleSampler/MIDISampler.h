#pragma once
// The sampler with a private virtual MIDI destination of its own: whatever
// arrives there, of any kind and length, goes straight to the sampler
// unit's MIDI event block at its immediate time, on the platform's MIDI
// thread (no hop to the main thread). It also takes direct note and
// controller calls and can dispose of its destination.
//
// The destination's block holds the unit's MIDI event block, not the
// sampler, and that block refers to its unit weakly: MIDI arriving after the
// sampler has gone does nothing and touches no freed object. Operations other than
// the receive block run on the caller's thread; no lock.

#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"
#include "VoradEri/Nodes/Playback/AppleSampler/AppleSampler.h"

namespace VoradEri {

class MIDISampler : public AppleSampler {
 public:
  // init(name:): named `name`, or by its address text; the destination is
  // made on the shared MIDI object's client and marked private.
  explicit MIDISampler(std::optional<std::string> name = std::nullopt);

  MIDIEndpointRef midiIn() const { return midiIn_; }
  void setMidiIn(MIDIEndpointRef endpoint) { midiIn_ = endpoint; }
  // The destination keeps the name it was made with.
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // Creates the destination on `client` under `name` (none: `name()`); a
  // unit without a MIDI event block stops the program ("Expected AU to
  // respond to MIDI."); a failed creation goes to CheckError.
  void enableMIDI(MIDIClientRef client, std::optional<std::string> name = std::nullopt);
  // Velocity 0 stops the note.
  void handleNote(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel);
  void handleController(MIDIByte controller, MIDIByte value, MIDIChannel channel);
  // Disposes of the destination once; `midiIn` becomes 0.
  void destroyEndpoint();

  void play(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel) override;
  void stop(MIDINoteNumber noteNumber, MIDIChannel channel) override;
  using AppleSampler::play;
  using AppleSampler::stop;

 private:
  MIDIEndpointRef midiIn_ = 0;
  std::string name_ = "(unset)";
};

}  // namespace VoradEri
