#pragma once
// A MIDI instrument that turns what it receives back into three-byte MIDI
// messages and hands each to a callback of the caller's; it makes no sound
// (its platform node is an empty mixer node).
//
// The callback runs on the thread of the road the message came by: the main
// thread for MIDI arriving at the instrument's destination, the MIDI
// object's MIDI thread for messages delivered to it as a listener, or the
// caller's thread for direct calls. It may be replaced or cleared from any
// thread at any time; each message uses the callback set at that moment.
// Program changes, system messages and notifications reach no callback.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VoradEri/Nodes/Playback/MIDIInstrument.h"

namespace VoradEri {

using MIDICallback = std::function<void(MIDIByte status, MIDIByte data1, MIDIByte data2)>;

class MIDICallbackInstrument : public MIDIInstrument {
 public:
  // init(midiInputName:callback:).
  static std::shared_ptr<MIDICallbackInstrument> make(const std::string& midiInputName,
                                                      MIDICallback callback = nullptr);

  MIDICallback callback() const;
  void setCallback(MIDICallback callback);

  void startNote(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel,
                 std::optional<MIDITimeStamp> timeStamp) override;
  void stopNote(MIDINoteNumber noteNumber, MIDIChannel channel,
                std::optional<MIDITimeStamp> timeStamp) override;
  void receivedMIDIControllerChange(MIDIByte controller, MIDIByte value, MIDIChannel channel,
                                    std::optional<MIDIUniqueID> portID,
                                    std::optional<MIDITimeStamp> timeStamp) override;
  void receivedMIDIPolyphonicAftertouch(MIDINoteNumber noteNumber, MIDIByte pressure,
                                        MIDIChannel channel, std::optional<MIDIUniqueID> portID,
                                        std::optional<MIDITimeStamp> timeStamp) override;
  void receivedMIDIChannelAftertouch(MIDIByte pressure, MIDIChannel channel,
                                     std::optional<MIDIUniqueID> portID,
                                     std::optional<MIDITimeStamp> timeStamp) override;
  // The 14-bit value goes out least significant seven bits first.
  void receivedMIDIPitchWheel(MIDIWord pitchWheelValue, MIDIChannel channel,
                              std::optional<MIDIUniqueID> portID,
                              std::optional<MIDITimeStamp> timeStamp) override;

 private:
  MIDICallbackInstrument() = default;
  // The kind's base status plus the channel, to the callback when one is set.
  void send(MIDIByte base, MIDIChannel channel, MIDIByte data1, MIDIByte data2) const;

  mutable std::mutex callbackMutex_;
  MIDICallback callback_;
};

}  // namespace VoradEri
