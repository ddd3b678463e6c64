/*
 * Reads and writes packet lists and event lists as packed bytes, through load and store, which
 * copy values in the machine's own byte order. A list is built either in the caller's memory, with
 * Init and then Add calls that each take the packet answered by the one before, or in one go by
 * the buffer classes, which measure first and then fill. readPacketList and readEventList walk a
 * finished list back into vectors. The walk follows the stored counts and lengths without a bound
 * of its own, so a list has to be well formed.
 */
#include "platform/coremidi/PacketList.h"

#include <cstring>

namespace platform::coremidi {

namespace {

// Copies instead of dereferencing because the address is often unaligned: after a first packet of
// 3 data bytes the next one starts at 4 + 10 + 3 = 17.
template <typename T>
T load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void store(void* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

const unsigned char* bytes(const void* p) {
  return static_cast<const unsigned char*>(p);
}
unsigned char* bytes(void* p) {
  return static_cast<unsigned char*>(p);
}

// Searches the whole data for a start (0xF0) or end (0xF7) byte, so a packet that only finishes a
// system-exclusive message counts too.
bool isSysEx(const Byte* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == 0xF0 || data[i] == 0xF7) return true;
  }
  return false;
}

}  // namespace

uint32_t MIDIPacketListGetCount(const MIDIPacketList* list) {
  return load<uint32_t>(list);
}

const MIDIPacket* MIDIPacketListFirst(const MIDIPacketList* list) {
  return reinterpret_cast<const MIDIPacket*>(bytes(list) + kMIDIPacketListHeaderSize);
}

MIDITimeStamp MIDIPacketGetTimeStamp(const MIDIPacket* packet) {
  return load<MIDITimeStamp>(packet);
}

uint16_t MIDIPacketGetLength(const MIDIPacket* packet) {
  return load<uint16_t>(bytes(packet) + sizeof(MIDITimeStamp));
}

const Byte* MIDIPacketGetData(const MIDIPacket* packet) {
  return bytes(packet) + kMIDIPacketHeaderSize;
}

// Reads this packet's length, so the header must already be written. A packet of 3 data bytes is
// followed 13 bytes later.
const MIDIPacket* MIDIPacketNext(const MIDIPacket* packet) {
  return reinterpret_cast<const MIDIPacket*>(MIDIPacketGetData(packet) +
                                             MIDIPacketGetLength(packet));
}

MIDIPacket* MIDIPacketNext(MIDIPacket* packet) {
  return const_cast<MIDIPacket*>(MIDIPacketNext(static_cast<const MIDIPacket*>(packet)));
}

// Only the count is written, so the bytes behind it keep whatever they held until Add fills them.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list) {
  store<uint32_t>(list, 0);
  return reinterpret_cast<MIDIPacket*>(bytes(list) + kMIDIPacketListHeaderSize);
}

// For example, 3 bytes at time 100 go to offset 4 and end at 17. Another 3 plain bytes at time 100
// join them, giving length 6, end 20 and a count still 1; at time 200 they would form a second
// packet from 17 to 30. A nullptr answer can be passed on as current: later calls then fail too,
// so a chain can be checked once at its end.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, size_t listSize, MIDIPacket* current,
                              MIDITimeStamp time, size_t nData, const Byte* data) {
  if (list == nullptr || current == nullptr) return nullptr;
  const uint32_t count = MIDIPacketListGetCount(list);
  auto* base = bytes(list);
  const size_t currentOffset = bytes(current) - base;
  // In an empty list current points at unwritten memory, so its time stamp and length may be read
  // only once a packet exists.
  if (count > 0) {
    const uint16_t length = MIDIPacketGetLength(current);
    const bool merge = MIDIPacketGetTimeStamp(current) == time &&
                       !isSysEx(MIDIPacketGetData(current), length) && !isSysEx(data, nData) &&
                       length + nData <= 0xFFFF;
    if (merge) {
      const size_t end = currentOffset + kMIDIPacketHeaderSize + length + nData;
      if (end > listSize) return nullptr;
      std::memcpy(base + currentOffset + kMIDIPacketHeaderSize + length, data, nData);
      store<uint16_t>(base + currentOffset + sizeof(MIDITimeStamp),
                      static_cast<uint16_t>(length + nData));
      return current;
    }
  }
  if (nData > 0xFFFF) return nullptr;
  const size_t offset = count == 0 ? currentOffset : bytes(MIDIPacketNext(current)) - base;
  // Checked before the first write, so a refused packet leaves the list as it was.
  if (offset + kMIDIPacketHeaderSize + nData > listSize) return nullptr;
  store<MIDITimeStamp>(base + offset, time);
  store<uint16_t>(base + offset + sizeof(MIDITimeStamp), static_cast<uint16_t>(nData));
  if (nData > 0) std::memcpy(base + offset + kMIDIPacketHeaderSize, data, nData);
  store<uint32_t>(list, count + 1);
  return reinterpret_cast<MIDIPacket*>(base + offset);
}

MIDIProtocolID MIDIEventListGetProtocol(const MIDIEventList* list) {
  return load<MIDIProtocolID>(list);
}

uint32_t MIDIEventListGetCount(const MIDIEventList* list) {
  return load<uint32_t>(bytes(list) + sizeof(MIDIProtocolID));
}

const MIDIEventPacket* MIDIEventListFirst(const MIDIEventList* list) {
  return reinterpret_cast<const MIDIEventPacket*>(bytes(list) + kMIDIEventListHeaderSize);
}

MIDITimeStamp MIDIEventPacketGetTimeStamp(const MIDIEventPacket* packet) {
  return load<MIDITimeStamp>(packet);
}

uint32_t MIDIEventPacketGetWordCount(const MIDIEventPacket* packet) {
  return load<uint32_t>(bytes(packet) + sizeof(MIDITimeStamp));
}

// The index is widened before multiplying by 4 and is not checked against the word count.
uint32_t MIDIEventPacketGetWord(const MIDIEventPacket* packet, uint32_t index) {
  return load<uint32_t>(bytes(packet) + kMIDIEventPacketHeaderSize + 4 * size_t{index});
}

const MIDIEventPacket* MIDIEventPacketNext(const MIDIEventPacket* packet) {
  return reinterpret_cast<const MIDIEventPacket*>(bytes(packet) + kMIDIEventPacketHeaderSize +
                                                  4 * size_t{MIDIEventPacketGetWordCount(packet)});
}

MIDIEventPacket* MIDIEventPacketNext(MIDIEventPacket* packet) {
  return const_cast<MIDIEventPacket*>(
      MIDIEventPacketNext(static_cast<const MIDIEventPacket*>(packet)));
}

MIDIEventPacket* MIDIEventListInit(MIDIEventList* list, MIDIProtocolID protocol) {
  store<MIDIProtocolID>(list, protocol);
  store<uint32_t>(bytes(list) + sizeof(MIDIProtocolID), 0);
  return reinterpret_cast<MIDIEventPacket*>(bytes(list) + kMIDIEventListHeaderSize);
}

// Unlike the packet-list form this has no system-exclusive exception: equal time stamps alone
// decide, as long as the words fit.
MIDIEventPacket* MIDIEventListAdd(MIDIEventList* list, size_t listSize, MIDIEventPacket* current,
                                  MIDITimeStamp time, size_t wordCount, const uint32_t* words) {
  if (list == nullptr || current == nullptr || wordCount == 0 || wordCount > 4) return nullptr;
  auto* base = bytes(list);
  const uint32_t count = MIDIEventListGetCount(list);
  const size_t currentOffset = bytes(current) - base;
  if (count > 0) {
    const uint32_t have = MIDIEventPacketGetWordCount(current);
    // A message is never split: 62 words plus 2 fill the packet to 64, while 63 plus 2 start a new
    // one.
    if (MIDIEventPacketGetTimeStamp(current) == time && have + wordCount <= 64) {
      const size_t at = currentOffset + kMIDIEventPacketHeaderSize + 4 * size_t{have};
      if (at + 4 * wordCount > listSize) return nullptr;
      std::memcpy(base + at, words, 4 * wordCount);
      store<uint32_t>(base + currentOffset + sizeof(MIDITimeStamp),
                      have + static_cast<uint32_t>(wordCount));
      return current;
    }
  }
  const size_t offset = count == 0 ? currentOffset : bytes(MIDIEventPacketNext(current)) - base;
  if (offset + kMIDIEventPacketHeaderSize + 4 * wordCount > listSize) return nullptr;
  store<MIDITimeStamp>(base + offset, time);
  store<uint32_t>(base + offset + sizeof(MIDITimeStamp), static_cast<uint32_t>(wordCount));
  std::memcpy(base + offset + kMIDIEventPacketHeaderSize, words, 4 * wordCount);
  store<uint32_t>(base + sizeof(MIDIProtocolID), count + 1);
  return reinterpret_cast<MIDIEventPacket*>(base + offset);
}

// Sizes the storage in a first pass so that base stays valid while the second pass fills it.
// Packets of 3 and 0 bytes take 4 + 13 + 10 = 27 bytes.
PacketListBuffer::PacketListBuffer(const std::vector<Packet>& packets) {
  size_t size = kMIDIPacketListHeaderSize;
  for (const auto& p : packets) size += kMIDIPacketHeaderSize + p.bytes.size();
  storage_.assign(size, 0);
  auto* base = storage_.data();
  store<uint32_t>(base, static_cast<uint32_t>(packets.size()));
  size_t offset = kMIDIPacketListHeaderSize;
  for (const auto& p : packets) {
    store<MIDITimeStamp>(base + offset, p.timeStamp);
    store<uint16_t>(base + offset + sizeof(MIDITimeStamp), static_cast<uint16_t>(p.bytes.size()));
    // An empty vector may answer a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!p.bytes.empty()) {
      std::memcpy(base + offset + kMIDIPacketHeaderSize, p.bytes.data(), p.bytes.size());
    }
    offset += kMIDIPacketHeaderSize + p.bytes.size();
  }
}

// Packets are written as they come, without splitting, so keeping each within 64 words is up to
// the caller.
EventListBuffer::EventListBuffer(MIDIProtocolID protocol, const std::vector<EventPacket>& packets) {
  size_t size = kMIDIEventListHeaderSize;
  for (const auto& p : packets) size += kMIDIEventPacketHeaderSize + 4 * p.words.size();
  storage_.assign(size, 0);
  auto* base = storage_.data();
  store<MIDIProtocolID>(base, protocol);
  store<uint32_t>(base + sizeof(MIDIProtocolID), static_cast<uint32_t>(packets.size()));
  size_t offset = kMIDIEventListHeaderSize;
  for (const auto& p : packets) {
    store<MIDITimeStamp>(base + offset, p.timeStamp);
    store<uint32_t>(base + offset + sizeof(MIDITimeStamp), static_cast<uint32_t>(p.words.size()));
    if (!p.words.empty()) {
      std::memcpy(base + offset + kMIDIEventPacketHeaderSize, p.words.data(), 4 * p.words.size());
    }
    offset += kMIDIEventPacketHeaderSize + 4 * p.words.size();
  }
}

std::vector<Packet> readPacketList(const MIDIPacketList* list) {
  std::vector<Packet> result;
  const uint32_t count = MIDIPacketListGetCount(list);
  const MIDIPacket* packet = MIDIPacketListFirst(list);
  // The step after the last packet reads only that packet's own length, so nothing behind the list
  // is touched.
  for (uint32_t i = 0; i < count; ++i, packet = MIDIPacketNext(packet)) {
    const Byte* data = MIDIPacketGetData(packet);
    result.push_back({MIDIPacketGetTimeStamp(packet),
                      std::vector<Byte>(data, data + MIDIPacketGetLength(packet))});
  }
  return result;
}

std::vector<EventPacket> readEventList(const MIDIEventList* list) {
  std::vector<EventPacket> result;
  const uint32_t count = MIDIEventListGetCount(list);
  const MIDIEventPacket* packet = MIDIEventListFirst(list);
  for (uint32_t i = 0; i < count; ++i, packet = MIDIEventPacketNext(packet)) {
    EventPacket plain{MIDIEventPacketGetTimeStamp(packet), {}};
    const uint32_t words = MIDIEventPacketGetWordCount(packet);
    for (uint32_t w = 0; w < words; ++w) plain.words.push_back(MIDIEventPacketGetWord(packet, w));
    result.push_back(std::move(plain));
  }
  return result;
}

}  // namespace platform::coremidi
