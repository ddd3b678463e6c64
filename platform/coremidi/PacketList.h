#pragma once
// Packet lists (byte-stream MIDI) and event lists (Universal MIDI Packets) as
// the platform lays them out in memory.
//
// A packet list is a 4-byte packet count followed by packets back to back; a
// packet is an 8-byte time stamp, a 2-byte length and `length` data bytes, and
// the next packet starts right after them. An event list is a 4-byte protocol,
// a 4-byte packet count and event packets back to back; an event packet is an
// 8-byte time stamp, a 4-byte word count and that many 32-bit words.
//
// Packets sit at any byte address, so headers and words are only ever read
// and written with memcpy through the functions below; the structs describe
// the layout and are never accessed field by field.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/coremidi/Types.h"

namespace platform::coremidi {

#pragma pack(push, 1)
struct MIDIPacket {
  MIDITimeStamp timeStamp;
  uint16_t length;
  Byte data[256];
};
struct MIDIPacketList {
  uint32_t numPackets;
  MIDIPacket packet[1];
};
struct MIDIEventPacket {
  MIDITimeStamp timeStamp;
  uint32_t wordCount;
  uint32_t words[64];
};
struct MIDIEventList {
  MIDIProtocolID protocol;
  uint32_t numPackets;
  MIDIEventPacket packet[1];
};
#pragma pack(pop)

inline constexpr size_t kMIDIPacketListHeaderSize = 4;
inline constexpr size_t kMIDIPacketHeaderSize = 10;
inline constexpr size_t kMIDIEventListHeaderSize = 8;
inline constexpr size_t kMIDIEventPacketHeaderSize = 12;

// --- packet lists -------------------------------------------------------
uint32_t MIDIPacketListGetCount(const MIDIPacketList* list);
const MIDIPacket* MIDIPacketListFirst(const MIDIPacketList* list);
MIDITimeStamp MIDIPacketGetTimeStamp(const MIDIPacket* packet);
uint16_t MIDIPacketGetLength(const MIDIPacket* packet);
const Byte* MIDIPacketGetData(const MIDIPacket* packet);
// The one next-packet rule: the byte right after this packet's data.
const MIDIPacket* MIDIPacketNext(const MIDIPacket* packet);
MIDIPacket* MIDIPacketNext(MIDIPacket* packet);

// Empties the list and answers where its first packet goes.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);
// Adds `nData` bytes with time stamp `time` after `current` (the answer of
// the previous Init or Add), appending to `current` when the time stamps are
// equal and neither holds system-exclusive data. Answers the packet written,
// or nullptr when `listSize` bytes (the whole list's room) cannot hold it or
// a packet would exceed 65535 bytes.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, size_t listSize, MIDIPacket* current,
                              MIDITimeStamp time, size_t nData, const Byte* data);

// --- event lists --------------------------------------------------------
MIDIProtocolID MIDIEventListGetProtocol(const MIDIEventList* list);
uint32_t MIDIEventListGetCount(const MIDIEventList* list);
const MIDIEventPacket* MIDIEventListFirst(const MIDIEventList* list);
MIDITimeStamp MIDIEventPacketGetTimeStamp(const MIDIEventPacket* packet);
uint32_t MIDIEventPacketGetWordCount(const MIDIEventPacket* packet);
// Word `index` (< word count) of the packet.
uint32_t MIDIEventPacketGetWord(const MIDIEventPacket* packet, uint32_t index);
const MIDIEventPacket* MIDIEventPacketNext(const MIDIEventPacket* packet);
MIDIEventPacket* MIDIEventPacketNext(MIDIEventPacket* packet);

MIDIEventPacket* MIDIEventListInit(MIDIEventList* list, MIDIProtocolID protocol);
// Adds one whole message of `wordCount` words (1 to 4) with time stamp
// `time`, appending to `current` when the time stamps are equal and the
// packet has room for 64 words. Answers the packet written or nullptr when
// `listSize` bytes cannot hold it.
MIDIEventPacket* MIDIEventListAdd(MIDIEventList* list, size_t listSize, MIDIEventPacket* current,
                                  MIDITimeStamp time, size_t wordCount, const uint32_t* words);

// --- plain forms for building and reading -------------------------------
struct Packet {
  MIDITimeStamp timeStamp = 0;
  std::vector<Byte> bytes;
  bool operator==(const Packet&) const = default;
};

struct EventPacket {
  MIDITimeStamp timeStamp = 0;
  std::vector<uint32_t> words;
  bool operator==(const EventPacket&) const = default;
};

// A packet list held in its own storage; the pointer stays valid while the
// buffer lives and is not moved from.
class PacketListBuffer {
 public:
  PacketListBuffer() : PacketListBuffer(std::vector<Packet>{}) {}
  // One list packet per given packet, in order (packets are never merged).
  explicit PacketListBuffer(const std::vector<Packet>& packets);
  const MIDIPacketList* list() const {
    return reinterpret_cast<const MIDIPacketList*>(storage_.data());
  }
  size_t size() const { return storage_.size(); }

 private:
  std::vector<unsigned char> storage_;
};

class EventListBuffer {
 public:
  // One event packet per given packet, words copied as they are.
  EventListBuffer(MIDIProtocolID protocol, const std::vector<EventPacket>& packets);
  const MIDIEventList* list() const {
    return reinterpret_cast<const MIDIEventList*>(storage_.data());
  }
  size_t size() const { return storage_.size(); }

 private:
  std::vector<unsigned char> storage_;
};

std::vector<Packet> readPacketList(const MIDIPacketList* list);
std::vector<EventPacket> readEventList(const MIDIEventList* list);

}  // namespace platform::coremidi
