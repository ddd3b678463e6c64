#pragma once
// A program change found on a track: when, on which channel, which program.

#include <cstdint>

namespace VoradEri {

struct MIDIProgramChangeEvent {
  double time = 0;      // beats
  uint8_t channel = 0;  // 0-15
  uint8_t number = 0;   // program
  bool operator==(const MIDIProgramChangeEvent&) const = default;
};

}  // namespace VoradEri
