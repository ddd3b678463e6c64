#pragma once
// A Standard MIDI File packed as densely as a file can be: format 0, one
// track of `events` channel pressure messages under running status (a delta
// and one data byte each, a tick on every fourth), the value of event i
// being i & 0x7F, then the end of track. Two bytes per event: the most
// events a loader's size bound lets in.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> denseMIDIFile(size_t events, uint16_t ticksPerQuarterNote = 480) {
  std::vector<uint8_t> out;
  const auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(0x4D546864, 4);  // MThd
  put(6, 4);
  put(0, 2);
  put(1, 2);
  put(ticksPerQuarterNote, 2);
  put(0x4D54726B, 4);  // MTrk
  // The first event carries the status byte (D0: channel 1's pressure).
  put(static_cast<uint32_t>(2 * events + 1 + 4), 4);
  for (size_t i = 0; i < events; ++i) {
    out.push_back(i % 4 == 0 && i > 0 ? 1 : 0);
    if (i == 0) out.push_back(0xD0);
    out.push_back(static_cast<uint8_t>(i & 0x7F));
  }
  out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
  return out;
}

}  // namespace testsupport
