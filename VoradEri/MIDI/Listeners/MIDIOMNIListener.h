#pragma once
// Follows Omni Mode On (controller 125) and Omni Mode Off (124): `omniMode`
// is true while omni mode is on.

#include "VoradEri/MIDI/Listeners/MIDIModeFlagListener.h"

namespace VoradEri {

class MIDIOMNIListener : public MIDIModeFlagListener {
 public:
  explicit MIDIOMNIListener(bool omniMode) : MIDIModeFlagListener(omniMode, 125, 124) {}

  virtual bool omniMode() const { return flag(); }
  virtual void setOmniMode(bool omniMode) { setFlag(omniMode); }
};

}  // namespace VoradEri
