#pragma once
// Follows Mono Mode On (controller 126) and Poly Mode On (127): `monoMode` is
// true in mono mode, false in poly mode.

#include "VoradEri/MIDI/Listeners/MIDIModeFlagListener.h"

namespace VoradEri {

class MIDIMonoPolyListener : public MIDIModeFlagListener {
 public:
  explicit MIDIMonoPolyListener(bool monoMode) : MIDIModeFlagListener(monoMode, 126, 127) {}

  virtual bool monoMode() const { return flag(); }
  virtual void setMonoMode(bool monoMode) { setFlag(monoMode); }
};

}  // namespace VoradEri
