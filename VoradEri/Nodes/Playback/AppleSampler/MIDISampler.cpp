/*
 * Gives a sampler unit a virtual MIDI destination as well as direct note and controller calls. The
 * constructor creates the destination, whose receive block walks each packet list and hands the
 * events to the unit's MIDI block. handleNote takes another route, through play and stop, which
 * call the unit themselves. The routes share only the sampler unit; midiIn_ keeps the reference
 * that destroyEndpoint needs.
 */
#include "VoradEri/Nodes/Playback/AppleSampler/MIDISampler.h"

#include "VoradEri/Internals/ErrorHandling/CheckError.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDIPacketParsing.h"
#include "platform/audio/units/AUAudioUnit.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/log/Fatal.h"

namespace VoradEri {

MIDISampler::MIDISampler(std::optional<std::string> name) : AppleSampler(NoFile{}) {
  name_ = name ? *name : pointerAddressString(this);
  // name_ must be set before this call and the property after it, because midiIn_ is 0 until the
  // destination has been created.
  enableMIDI(MIDI::sharedInstance()->client(), name_);
  platform::coremidi::MIDIObjectSetIntegerProperty(midiIn_,
                                                   platform::coremidi::kMIDIPropertyPrivate, 1);
}

void MIDISampler::enableMIDI(MIDIClientRef client, std::optional<std::string> name) {
  auto midiBlock = samplerUnit()->auAudioUnit()->scheduleMIDIEventBlock();
  if (!midiBlock) {
    platform::fatalError("Expected AU to respond to MIDI.");
  }
  auto receive = [midiBlock](const platform::coremidi::MIDIPacketList* list, void*) {
    MIDIPacketListIterator packets(list);
    // A list can hold several packets and a packet several events; the unit gets one call per
    // event, with that event's bytes and length.
    while (const auto* packet = packets.next()) {
      MIDIPacketIterator events(packet);
      while (auto event = events.next()) {
        midiBlock(platform::audio::AUEventSampleTimeImmediate, 0, event->data.size(),
                  event->data.data());
      }
    }
  };
  CheckError(platform::coremidi::MIDIDestinationCreateWithBlock(client, name ? *name : name_,
                                                                &midiIn_, receive));
}

void MIDISampler::handleNote(MIDINoteNumber noteNumber, MIDIVelocity velocity,
                             MIDIChannel channel) {
  if (velocity != 0) {
    play(noteNumber, velocity, channel);
  } else {
    stop(noteNumber, channel);
  }
}

void MIDISampler::handleController(MIDIByte controller, MIDIByte value, MIDIChannel channel) {
  samplerUnit()->sendController(controller, value, channel);
}

void MIDISampler::destroyEndpoint() {
  // Zero means there is no destination, so a repeated call returns before disposing of the same
  // endpoint twice.
  if (midiIn_ == 0) return;
  platform::coremidi::MIDIEndpointDispose(midiIn_);
  midiIn_ = 0;
}

void MIDISampler::play(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel) {
  samplerUnit()->startNote(noteNumber, velocity, channel);
}

void MIDISampler::stop(MIDINoteNumber noteNumber, MIDIChannel channel) {
  samplerUnit()->stopNote(noteNumber, channel);
}

}  // namespace VoradEri
