#include "VoradEri/Nodes/Playback/MIDICallbackInstrument.h"

#include "platform/audio/engine/AVAudioMixerNode.h"

namespace VoradEri {

std::shared_ptr<MIDICallbackInstrument> MIDICallbackInstrument::make(
    const std::string& midiInputName, MIDICallback callback) {
  std::shared_ptr<MIDICallbackInstrument> instrument(new MIDICallbackInstrument());
  instrument->setUp(midiInputName);
  instrument->setName(midiInputName);
  instrument->setCallback(std::move(callback));
  instrument->setAVAudioNode(platform::audio::AVAudioMixerNode::make());
  return instrument;
}

MIDICallback MIDICallbackInstrument::callback() const {
  std::lock_guard lock(callbackMutex_);
  return callback_;
}

void MIDICallbackInstrument::setCallback(MIDICallback callback) {
  std::lock_guard lock(callbackMutex_);
  callback_ = std::move(callback);
}

void MIDICallbackInstrument::send(MIDIByte base, MIDIChannel channel, MIDIByte data1,
                                  MIDIByte data2) const {
  // Called outside the lock, so a callback may replace itself.
  const MIDICallback current = callback();
  if (!current) return;
  // Only the channel's four bits: a larger channel must not change the kind.
  current(static_cast<MIDIByte>(base | (channel & 0x0F)), data1, data2);
}

void MIDICallbackInstrument::startNote(MIDINoteNumber noteNumber, MIDIVelocity velocity,
                                       MIDIChannel channel, std::optional<MIDITimeStamp>) {
  send(0x90, channel, noteNumber, velocity);
}

void MIDICallbackInstrument::stopNote(MIDINoteNumber noteNumber, MIDIChannel channel,
                                      std::optional<MIDITimeStamp>) {
  send(0x80, channel, noteNumber, 0);
}

void MIDICallbackInstrument::receivedMIDIControllerChange(MIDIByte controller, MIDIByte value,
                                                          MIDIChannel channel,
                                                          std::optional<MIDIUniqueID>,
                                                          std::optional<MIDITimeStamp>) {
  send(0xB0, channel, controller, value);
}

void MIDICallbackInstrument::receivedMIDIPolyphonicAftertouch(MIDINoteNumber noteNumber,
                                                              MIDIByte pressure,
                                                              MIDIChannel channel,
                                                              std::optional<MIDIUniqueID>,
                                                              std::optional<MIDITimeStamp>) {
  send(0xA0, channel, noteNumber, pressure);
}

void MIDICallbackInstrument::receivedMIDIChannelAftertouch(MIDIByte pressure, MIDIChannel channel,
                                                           std::optional<MIDIUniqueID>,
                                                           std::optional<MIDITimeStamp>) {
  send(0xD0, channel, pressure, 0);
}

void MIDICallbackInstrument::receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIChannel channel,
                                                    std::optional<MIDIUniqueID>,
                                                    std::optional<MIDITimeStamp>) {
  send(0xE0, channel, static_cast<MIDIByte>(pitchWheelValue & 0x7F),
       static_cast<MIDIByte>((pitchWheelValue >> 7) & 0x7F));
}

}  // namespace VoradEri
