/*
 * Tests each controller number against both stored ones in turn; if the two were equal, the second
 * test would decide and leave the flag false.
 */
#include "VoradEri/MIDI/Listeners/MIDIModeFlagListener.h"

namespace VoradEri {

void MIDIModeFlagListener::receivedMIDIControllerChange(MIDIByte controller, MIDIByte, MIDIChannel,
                                                        std::optional<MIDIUniqueID>,
                                                        std::optional<MIDITimeStamp>) {
  if (controller == setController_) setFlag(true);
  if (controller == clearController_) setFlag(false);
}

}  // namespace VoradEri
