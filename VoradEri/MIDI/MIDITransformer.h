#pragma once
// Rewrites each batch of received events before the listeners see it.
// Registered transformers run in registration order on the MIDI thread.
// Two transformers are equal when they are the same object.

#include <vector>

#include "VoradEri/MIDI/MIDIEvent.h"

namespace VoradEri {

class MIDITransformer {
 public:
  virtual ~MIDITransformer() = default;
  // By default: logs "MIDI Transformer called" and answers the list unchanged.
  virtual std::vector<MIDIEvent> transform(std::vector<MIDIEvent> eventList);
};

}  // namespace VoradEri
