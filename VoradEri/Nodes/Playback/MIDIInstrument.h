#pragma once
// The base of audio nodes played by MIDI. Each instrument publishes a private
// virtual MIDI destination of its own under its name, and is a MIDIListener
// that a MIDI object can deliver to. Both roads end in the overridable
// operations below; this class makes no sound (its note and most receive
// operations are empty) and keeps the (note, channel) pairs the listener
// road switched on and not yet off.
//
// Threads: the destination's packets arrive on the platform's MIDI thread
// and are queued, one task per event in arrival order, on the main queue,
// where `handleMIDI` dispatches them; a task for an instrument that has gone
// is dropped (the destination holds the instrument weakly). The listener
// road runs on whatever thread the MIDI object calls its listeners on,
// without a hop. `mpeActiveNotes` is guarded, so it may be read from any
// thread; subclasses reached by both roads are called from two threads.
//
// Make instruments with `make` (they must be owned by a std::shared_ptr).
// The destination lives until the process ends: ending an instrument does
// not dispose of it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/MIDI/MIDIListener.h"
#include "VoradEri/MIDI/MIDITypes.h"
#include "VoradEri/Nodes/NamedNode.h"
#include "platform/audio/engine/AVAudioNode.h"

namespace VoradEri {

struct MIDINoteChannel {
  MIDINoteNumber note = 0;
  MIDIChannel channel = 0;
  bool operator==(const MIDINoteChannel&) const = default;
};

class MIDIInstrument : public NamedNode,
                       public MIDIListener,
                       public std::enable_shared_from_this<MIDIInstrument> {
 public:
  // init(midiInputName:): named `midiInputName`, or the instance's address
  // text when none; creates the destination on the shared MIDI object's
  // client and marks it private. A failed creation is logged, not thrown.
  static std::shared_ptr<MIDIInstrument> make(
      std::optional<std::string> midiInputName = std::nullopt);

  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override;
  void setAVAudioNode(std::shared_ptr<platform::audio::AVAudioNode> node);
  MIDIEndpointRef midiIn() const { return midiIn_; }
  void setMidiIn(MIDIEndpointRef endpoint) { midiIn_ = endpoint; }
  std::string name() const override;
  void setName(std::string name) override;
  std::vector<MIDINoteChannel> mpeActiveNotes() const;
  void setMpeActiveNotes(std::vector<MIDINoteChannel> notes);

  // Creates the virtual destination on `client` under `name` (none: the
  // instrument's name) and keeps its endpoint in `midiIn`; a non-zero
  // status goes to CheckError. A destination made earlier is disposed of
  // first, so only the newest one delivers.
  virtual void enableMIDI(MIDIClientRef client, std::optional<std::string> name = std::nullopt);

  // --- MIDIListener ---------------------------------------------------------
  // Records the pair, then starts the note (velocity 0: stops it).
  void receivedMIDINoteOn(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel,
                          std::optional<MIDIUniqueID> portID,
                          std::optional<MIDITimeStamp> timeStamp) override;
  // Stops the note, then forgets every equal pair.
  void receivedMIDINoteOff(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel,
                           std::optional<MIDIUniqueID> portID,
                           std::optional<MIDITimeStamp> timeStamp) override;

  // --- what subclasses give meaning to ---------------------------------------
  virtual void startNote(MIDINoteNumber /*noteNumber*/, MIDIVelocity /*velocity*/,
                         MIDIChannel /*channel*/, std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void stopNote(MIDINoteNumber /*noteNumber*/, MIDIChannel /*channel*/,
                        std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void programChange(MIDIByte /*program*/, MIDIChannel /*channel*/,
                             std::optional<MIDITimeStamp> /*timeStamp*/) {}

  // Calls one operation by the kind of the status byte `data1` (80-EF);
  // other bytes do nothing. Time stamps and ports are passed as none.
  virtual void handleMIDI(MIDIByte data1, MIDIByte data2, MIDIByte data3);

 protected:
  MIDIInstrument();
  // The initialiser's steps after the fields are set; needs the instrument
  // owned by a std::shared_ptr already.
  void setUp(std::optional<std::string> midiInputName);

 private:
  mutable std::mutex mutex_;  // guards the fields the two roads share
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode_;
  MIDIEndpointRef midiIn_ = 0;
  std::string name_ = "(unset)";
  std::vector<MIDINoteChannel> mpeActiveNotes_;
};

}  // namespace VoradEri
