#include "VoradEri/Nodes/Playback/MIDIInstrument.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/CheckError.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDIPacketParsing.h"
#include "VoradEri/MIDI/MIDIStatus.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/dispatch/Queue.h"

namespace VoradEri {

namespace {

// A plain platform node: it renders nothing of its own.
class PlainNode : public platform::audio::AVAudioNode {};

}  // namespace

MIDIInstrument::MIDIInstrument() : avAudioNode_(std::make_shared<PlainNode>()) {}

std::shared_ptr<MIDIInstrument> MIDIInstrument::make(std::optional<std::string> midiInputName) {
  std::shared_ptr<MIDIInstrument> instrument(new MIDIInstrument());
  instrument->setUp(std::move(midiInputName));
  return instrument;
}

void MIDIInstrument::setUp(std::optional<std::string> midiInputName) {
  setName(midiInputName ? *midiInputName : pointerAddressString(this));
  enableMIDI(MIDI::sharedInstance()->client(), name());
  platform::coremidi::MIDIObjectSetIntegerProperty(midiIn(),
                                                   platform::coremidi::kMIDIPropertyPrivate, 1);
}

std::shared_ptr<platform::audio::AVAudioNode> MIDIInstrument::avAudioNode() const {
  std::lock_guard lock(mutex_);
  return avAudioNode_;
}

void MIDIInstrument::setAVAudioNode(std::shared_ptr<platform::audio::AVAudioNode> node) {
  std::lock_guard lock(mutex_);
  avAudioNode_ = std::move(node);
}

std::string MIDIInstrument::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void MIDIInstrument::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::vector<MIDINoteChannel> MIDIInstrument::mpeActiveNotes() const {
  std::lock_guard lock(mutex_);
  return mpeActiveNotes_;
}

void MIDIInstrument::setMpeActiveNotes(std::vector<MIDINoteChannel> notes) {
  std::lock_guard lock(mutex_);
  mpeActiveNotes_ = std::move(notes);
}

void MIDIInstrument::enableMIDI(MIDIClientRef client, std::optional<std::string> name) {
  std::weak_ptr<MIDIInstrument> weak = weak_from_this();
  // This destination's own SysEx in progress: another endpoint's bytes never
  // join it.
  auto gathering = std::make_shared<SysExGathering>();
  auto receive = [weak, gathering](const platform::coremidi::MIDIPacketList* list, void*) {
    MIDIPacketListIterator packets(list);
    while (const auto* packet = packets.next()) {
      MIDIPacketIterator events(packet, gathering.get());
      while (auto event = events.next()) {
        auto instrument = weak.lock();
        if (!instrument) return;
        platform::dispatch::mainQueue()->async([instrument, event = std::move(*event)] {
          if (event.data.size() < 3) return;
          instrument->handleMIDI(event.data[0], event.data[1], event.data[2]);
        });
      }
    }
  };
  // A second call replaces the destination: the first would otherwise go on
  // delivering to this instrument with nobody able to dispose of it.
  if (const MIDIEndpointRef previous = midiIn(); previous != 0) {
    platform::coremidi::MIDIEndpointDispose(previous);
    setMidiIn(0);
  }
  MIDIEndpointRef endpoint = 0;
  CheckError(platform::coremidi::MIDIDestinationCreateWithBlock(client, name ? *name : this->name(),
                                                                &endpoint, receive));
  setMidiIn(endpoint);
}

void MIDIInstrument::receivedMIDINoteOn(MIDINoteNumber noteNumber, MIDIVelocity velocity,
                                        MIDIChannel channel, std::optional<MIDIUniqueID>,
                                        std::optional<MIDITimeStamp>) {
  {
    std::lock_guard lock(mutex_);
    mpeActiveNotes_.push_back({noteNumber, channel});
  }
  if (velocity != 0) {
    startNote(noteNumber, velocity, channel, std::nullopt);
  } else {
    stopNote(noteNumber, channel, std::nullopt);
  }
}

void MIDIInstrument::receivedMIDINoteOff(MIDINoteNumber noteNumber, MIDIVelocity,
                                         MIDIChannel channel, std::optional<MIDIUniqueID>,
                                         std::optional<MIDITimeStamp>) {
  stopNote(noteNumber, channel, std::nullopt);
  std::lock_guard lock(mutex_);
  std::erase(mpeActiveNotes_, MIDINoteChannel{noteNumber, channel});
}

void MIDIInstrument::handleMIDI(MIDIByte data1, MIDIByte data2, MIDIByte data3) {
  const auto status = MIDIStatus::fromByte(data1);
  if (!status) return;
  const auto type = status->type();
  if (!type) return;
  const MIDIChannel channel = status->channel();
  switch (*type) {
    case MIDIStatusType::noteOff:
      stopNote(data2, channel, std::nullopt);
      break;
    case MIDIStatusType::noteOn:
      if (data3 != 0) {
        startNote(data2, data3, channel, std::nullopt);
      } else {
        stopNote(data2, channel, std::nullopt);
      }
      break;
    case MIDIStatusType::polyphonicAftertouch:
      receivedMIDIPolyphonicAftertouch(data2, data3, channel, std::nullopt, std::nullopt);
      break;
    case MIDIStatusType::controllerChange:
      receivedMIDIControllerChange(data2, data3, channel, std::nullopt, std::nullopt);
      break;
    case MIDIStatusType::programChange:
      programChange(data2, channel, std::nullopt);
      break;
    case MIDIStatusType::channelAftertouch:
      receivedMIDIChannelAftertouch(data2, channel, std::nullopt, std::nullopt);
      break;
    case MIDIStatusType::pitchWheel:
      receivedMIDIPitchWheel(static_cast<MIDIWord>(data2 + 128 * data3), channel, std::nullopt,
                             std::nullopt);
      break;
  }
}

}  // namespace VoradEri
