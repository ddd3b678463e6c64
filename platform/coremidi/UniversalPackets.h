#pragma once
// Conversion between byte-stream MIDI 1.0 and MIDI 1.0 Universal MIDI Packets
// (group 0), as the server does between a source and the ports it feeds.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/coremidi/Types.h"

namespace platform::coremidi {

// Turns a stream of bytes, packet by packet, into UMP words: channel voice
// messages into type 2, system common and real-time into type 1, SysEx into
// type 3 messages of up to six data bytes. Keeps running status and a SysEx
// that spans packets; one converter per stream.
class ByteStreamConverter {
 public:
  std::vector<uint32_t> convert(const Byte* data, size_t n);
  void reset() { *this = ByteStreamConverter{}; }

 private:
  void flushSysEx(uint8_t status);
  void sysExByte(Byte b);
  void emitMessage();

  std::vector<uint32_t> out_;
  Byte runningStatus_ = 0;
  Byte message_[3] = {0, 0, 0};
  size_t have_ = 0;
  size_t needed_ = 0;
  bool inSysEx_ = false;
  bool sysExStarted_ = false;
  Byte pending_[6] = {0, 0, 0, 0, 0, 0};
  size_t pendingCount_ = 0;
};

// Words of one MIDI 1.0 UMP message type (0-15): 1, 2, 3 or 4.
size_t umpWordCount(uint32_t firstWord);

// The bytes of MIDI 1.0 UMP messages (types 1, 2 and 3); other types are
// skipped, as is a message cut short by the end of the words.
std::vector<Byte> umpToBytes(const std::vector<uint32_t>& words);

}  // namespace platform::coremidi
