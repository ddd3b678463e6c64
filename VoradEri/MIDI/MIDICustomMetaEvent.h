#pragma once
// A meta event of a Standard MIDI File: FF, the type byte, a variable-length
// length and that many data bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "VoradEri/MIDI/MIDICustomMetaEventType.h"
#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

class MIDICustomMetaEvent {
 public:
  // None unless the bytes hold more than two, start with FF and name a known
  // type. `data` keeps FF, the type, the whole length field and the data
  // bytes (all of the input when it is shorter).
  static std::optional<MIDICustomMetaEvent> fromData(const MIDIBytes& data);

  std::optional<double> positionInBeats;

  const MIDIBytes& data() const { return data_; }
  MIDICustomMetaEventType type() const { return type_; }
  // The length field's value (up to 2^32 - 1).
  int64_t length() const { return length_; }
  // The last `length` bytes of `data` (all when shorter) as UTF-8; none when
  // they are not valid UTF-8.
  std::optional<std::string> text() const;
  std::string description() const;

 private:
  MIDICustomMetaEvent(MIDIBytes data, MIDICustomMetaEventType type, int64_t length)
      : data_(std::move(data)), type_(type), length_(length) {}
  MIDIBytes data_;
  MIDICustomMetaEventType type_;
  int64_t length_;
};

inline MIDIBytes messageData(const MIDICustomMetaEvent& event) {
  return event.data();
}
inline std::string description(const MIDICustomMetaEvent& event) {
  return event.description();
}

}  // namespace VoradEri
