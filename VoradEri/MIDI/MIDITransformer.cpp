/*
 * Supplies the default transformation, which logs each call at info level and returns the batch as
 * received.
 */
#include "VoradEri/MIDI/MIDITransformer.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

std::vector<MIDIEvent> MIDITransformer::transform(std::vector<MIDIEvent> eventList) {
  Log(OSLog::midi(), OSLogType::info, "transform(eventList:)", "MIDI Transformer called");
  return eventList;
}

}  // namespace VoradEri
