#pragma once
// What every consumer of incoming MIDI implements; each operation does
// nothing unless overridden. Operations 0-7 are called on the MIDI thread for
// every received message, the last three on the MIDI thread from the
// client's notifications. A listener that touches the user interface moves
// that work to the main queue itself. Two listeners are equal when they are
// the same object.

#include <optional>
#include <vector>

#include "VoradEri/MIDI/MIDITypes.h"
#include "platform/coremidi/Types.h"

namespace VoradEri {

class MIDIListener {
 public:
  virtual ~MIDIListener() = default;

  virtual void receivedMIDINoteOn(MIDINoteNumber /*noteNumber*/, MIDIVelocity /*velocity*/,
                                  MIDIChannel /*channel*/, std::optional<MIDIUniqueID> /*portID*/,
                                  std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDINoteOff(MIDINoteNumber /*noteNumber*/, MIDIVelocity /*velocity*/,
                                   MIDIChannel /*channel*/, std::optional<MIDIUniqueID> /*portID*/,
                                   std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDIControllerChange(MIDIByte /*controller*/, MIDIByte /*value*/,
                                            MIDIChannel /*channel*/,
                                            std::optional<MIDIUniqueID> /*portID*/,
                                            std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDIPolyphonicAftertouch(MIDINoteNumber /*noteNumber*/,
                                                MIDIByte /*pressure*/, MIDIChannel /*channel*/,
                                                std::optional<MIDIUniqueID> /*portID*/,
                                                std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDIChannelAftertouch(MIDIByte /*pressure*/, MIDIChannel /*channel*/,
                                             std::optional<MIDIUniqueID> /*portID*/,
                                             std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDIPitchWheel(MIDIWord /*pitchWheelValue*/, MIDIChannel /*channel*/,
                                      std::optional<MIDIUniqueID> /*portID*/,
                                      std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDIProgramChange(MIDIByte /*program*/, MIDIChannel /*channel*/,
                                         std::optional<MIDIUniqueID> /*portID*/,
                                         std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDISystemCommand(const MIDIBytes& /*data*/,
                                         std::optional<MIDIUniqueID> /*portID*/,
                                         std::optional<MIDITimeStamp> /*timeStamp*/) {}
  virtual void receivedMIDISetupChange() {}
  virtual void receivedMIDIPropertyChange(
      const platform::coremidi::MIDIObjectPropertyChangeNotification& /*propertyChangeInfo*/) {}
  virtual void receivedMIDINotification(
      const platform::coremidi::MIDINotification& /*notification*/) {}
};

inline bool operator==(const MIDIListener& a, const MIDIListener& b) {
  return &a == &b;
}

}  // namespace VoradEri
