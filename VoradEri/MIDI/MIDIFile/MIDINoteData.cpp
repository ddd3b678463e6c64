#include "VoradEri/MIDI/MIDIFile/MIDINoteData.h"

#include <fmt/format.h>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

namespace {

// The shortest text that reads back to the same double, always with a
// fraction or an exponent, the way the library prints numbers everywhere.
std::string beatsText(double beats) {
  std::string text;
  detail::describe(text, beats);
  return text;
}

}  // namespace

std::string MIDINoteData::description() const {
  return fmt::format("note: {}\nvelocity: {}\nchannel: {}\nduration: {}\nposition: {}", noteNumber,
                     velocity, channel, beatsText(duration.beats), beatsText(position.beats));
}

bool MIDINoteData::operator==(const MIDINoteData& other) const {
  return noteNumber == other.noteNumber && velocity == other.velocity && channel == other.channel &&
         duration.beats == other.duration.beats && position.beats == other.position.beats;
}

}  // namespace VoradEri
