#pragma once
// What the mono/poly and omni listeners share: one flag that one controller
// number sets and another clears, whatever the value and channel. It tells
// nobody. Messages arrive on the MIDI thread; the flag may be read and written
// from any thread.

#include <atomic>

#include "VoradEri/MIDI/MIDIListener.h"

namespace VoradEri {

class MIDIModeFlagListener : public MIDIListener {
 public:
  void receivedMIDIControllerChange(MIDIByte controller, MIDIByte value, MIDIChannel channel,
                                    std::optional<MIDIUniqueID> portID,
                                    std::optional<MIDITimeStamp> timeStamp) override;

 protected:
  MIDIModeFlagListener(bool flag, MIDIByte setController, MIDIByte clearController)
      : flag_(flag), setController_(setController), clearController_(clearController) {}
  virtual void setFlag(bool flag) { flag_.store(flag); }
  bool flag() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_;
  const MIDIByte setController_;
  const MIDIByte clearController_;
};

}  // namespace VoradEri
