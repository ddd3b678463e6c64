/*
 * Converts MIDI in both directions between a byte stream and 32-bit packet words. The converter is
 * a state machine fed one byte at a time: an unfinished message, the running status and an open
 * SysEx stay in its members between calls, so a message may be split over several inputs. The way
 * back, umpToBytes, keeps no state and reads whole messages from the words it is given.
 */
#include "platform/coremidi/UniversalPackets.h"

namespace platform::coremidi {

namespace {

// Packs the type into the top four bits and leaves the group bits 0: word(2, 0x90, 0x3C, 0x64)
// gives 0x20903C64.
constexpr uint32_t word(uint32_t type, Byte b1, Byte b2, Byte b3) {
  return (type << 28) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

// Length in bytes of the message a status byte begins (0: not a start).
size_t statusLength(Byte s) {
  switch (s >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
      return 3;
    case 0xC:
    case 0xD:
      return 2;
    default:
      break;
  }
  switch (s) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// Writes the pending bytes as one two-word message. The status is 0 for a complete SysEx, 1 for
// its start, 2 for a middle part and 3 for its end. Data bytes 01 to 08 give 0x30160102
// 0x03040506, then 0x30320708 0x00000000.
void ByteStreamConverter::flushSysEx(uint8_t status) {
  Byte b[7] = {static_cast<Byte>((status << 4) | pendingCount_), 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < pendingCount_; ++i) b[1 + i] = pending_[i];
  out_.push_back(word(3, b[0], b[1], b[2]));
  out_.push_back((uint32_t{b[3]} << 24) | (uint32_t{b[4]} << 16) | (uint32_t{b[5]} << 8) | b[6]);
  pendingCount_ = 0;
}

void ByteStreamConverter::sysExByte(Byte b) {
  // A full buffer goes out only when a seventh byte arrives; until then it is unknown whether
  // these six are the whole SysEx (status 0) or just its start.
  if (pendingCount_ == 6) {
    flushSysEx(sysExStarted_ ? 2 : 1);
    sysExStarted_ = true;
  }
  pending_[pendingCount_++] = b;
}

void ByteStreamConverter::emitMessage() {
  const Byte s = message_[0];
  out_.push_back(
      word(s >= 0xF0 ? 1 : 2, s, have_ > 1 ? message_[1] : 0, have_ > 2 ? message_[2] : 0));
  // Only the message is reset. The running status stays, so data bytes that follow can begin
  // another message of the same kind.
  have_ = 0;
}

std::vector<uint32_t> ByteStreamConverter::convert(const Byte* data, size_t n) {
  out_.clear();
  for (size_t i = 0; i < n; ++i) {
    const Byte b = data[i];
    if (b >= 0xF8) {  // real-time: may stand anywhere, even inside a SysEx
      // F9 and FD have no length in the table and are dropped without touching the message in
      // progress.
      if (statusLength(b) == 1) out_.push_back(word(1, b, 0, 0));
      continue;
    }
    if (inSysEx_) {
      if (b < 0x80) {
        sysExByte(b);
        continue;
      }
      // F7 ends the message; any other status cuts it short and is read anew.
      flushSysEx(sysExStarted_ ? 3 : 0);
      inSysEx_ = false;
      sysExStarted_ = false;
      if (b == 0xF7) continue;
    }
    if (b == 0xF0) {
      inSysEx_ = true;
      sysExStarted_ = false;
      pendingCount_ = 0;
      runningStatus_ = 0;
      have_ = 0;
      continue;
    }
    if (b >= 0x80) {
      const size_t length = statusLength(b);
      have_ = 0;
      // Only channel messages set a running status; F0 to F7 cancel it, so data bytes after them
      // are skipped until a new status comes.
      runningStatus_ = b < 0xF0 ? b : 0;
      if (length == 0) continue;  // F4, F5, stray F7
      message_[have_++] = b;
      needed_ = length;
      if (have_ == needed_) emitMessage();
      continue;
    }
    if (have_ == 0) {
      if (runningStatus_ == 0) continue;  // a data byte with no status to belong to
      // Running status: after 90 3C 64, the bytes 40 64 are read as 90 40 64.
      message_[have_++] = runningStatus_;
      needed_ = statusLength(runningStatus_);
    }
    message_[have_++] = b;
    if (have_ == needed_) emitMessage();
  }
  return std::move(out_);
}

size_t umpWordCount(uint32_t firstWord) {
  static constexpr size_t words[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
  return words[firstWord >> 28];
}

std::vector<Byte> umpToBytes(const std::vector<uint32_t>& words) {
  std::vector<Byte> out;
  for (size_t i = 0; i < words.size();) {
    const uint32_t w = words[i];
    const size_t count = umpWordCount(w);
    // Also guards the read of the second word below.
    if (i + count > words.size()) break;
    const uint32_t type = w >> 28;
    const Byte b1 = (w >> 16) & 0xFF, b2 = (w >> 8) & 0xFF, b3 = w & 0xFF;
    if (type == 1 || type == 2) {
      const size_t length = statusLength(b1);
      const Byte bytes[3] = {b1, b2, b3};
      out.insert(out.end(), bytes, bytes + (length == 0 ? 0 : length));
    } else if (type == 3) {
      const uint32_t w2 = words[i + 1];
      const Byte sysex[7] = {b1,
                             b2,
                             b3,
                             static_cast<Byte>(w2 >> 24),
                             static_cast<Byte>(w2 >> 16),
                             static_cast<Byte>(w2 >> 8),
                             static_cast<Byte>(w2)};
      const uint8_t status = sysex[0] >> 4;
      const size_t n = sysex[0] & 0x0F;
      if (n <= 6 && status <= 3) {
        // Only a first part opens with F0 and only a last part closes with F7, so the parts of a
        // split SysEx join into one.
        if (status == 0 || status == 1) out.push_back(0xF0);
        out.insert(out.end(), sysex + 1, sysex + 1 + n);
        if (status == 0 || status == 3) out.push_back(0xF7);
      }
    }
    i += count;
  }
  return out;
}

}  // namespace platform::coremidi
