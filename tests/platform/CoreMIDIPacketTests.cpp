/*
 * Checks how MIDI packet and event lists are laid out in memory and how byte streams and 32-bit
 * universal packet words turn into each other. The list tests fill storage of a chosen size
 * through the add functions, each call taking the pointer the one before it returned, and read the
 * result back as plain values. The conversion tests feed bytes or words in and compare the outcome
 * with expected values written out by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/coremidi/PacketList.h"
#include "platform/coremidi/UniversalPackets.h"

using namespace platform::coremidi;

TEST(CoreMIDIPacketList, AddMergesSameTimeAndWalksByTheNextPacketRule) {
  // The storage starts out filled with 0xEE rather than zeros, so the list can be right only if
  // the calls write each field they rely on.
  std::vector<unsigned char> storage(80, 0xEE);
  auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
  MIDIPacket* p = MIDIPacketListInit(list);
  const Byte a[] = {0x90, 0x3C, 0x40};
  const Byte b[] = {0x80, 0x3C, 0x00};
  const Byte sysex[] = {0xF0, 0x01, 0xF7};
  p = MIDIPacketListAdd(list, storage.size(), p, 5, 3, a);
  p = MIDIPacketListAdd(list, storage.size(), p, 5, 3, b);      // merged: same time
  p = MIDIPacketListAdd(list, storage.size(), p, 5, 3, sysex);  // SysEx is never merged
  p = MIDIPacketListAdd(list, storage.size(), p, 9, 1, a);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(readPacketList(list),
            (std::vector<Packet>{
                {5, {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}}, {5, {0xF0, 0x01, 0xF7}}, {9, {0x90}}}));
  // 4 + (10 + 6) + (10 + 3) + (10 + 1) = 44 bytes used; a packet of 11 more needs 65.
  const Byte big[11] = {};
  // With 64 bytes there is no room: the result is null and the count stays at 3. That null isn't
  // stored in p, so the same position serves the next attempt.
  EXPECT_EQ(MIDIPacketListAdd(list, 64, p, 10, sizeof big, big), nullptr);
  EXPECT_EQ(MIDIPacketListGetCount(list), 3u);
  EXPECT_NE(MIDIPacketListAdd(list, 65, p, 10, sizeof big, big), nullptr);
}

TEST(CoreMIDIPacketList, BuffersRoundTripPacketsOfOddLengths) {
  std::vector<Packet> packets{{1, std::vector<Byte>(3, 1)},
                              {2, std::vector<Byte>(200, 2)},
                              {3, std::vector<Byte>(101, 3)},
                              {4, {}}};
  PacketListBuffer buffer(packets);
  // 4 bytes for the list, 10 for each of four packets and 3 + 200 + 101 + 0 = 304 of data, 348 in
  // all. Odd lengths get no padding, and an empty packet still has its header.
  EXPECT_EQ(buffer.size(), 4 + 4 * 10 + 304u);
  EXPECT_EQ(readPacketList(buffer.list()), packets);

  std::vector<EventPacket> events{{7, {0x20903C40}}, {8, {0x30160102, 0x03040506, 0x10F80000}}};
  EventListBuffer eventBuffer(kMIDIProtocol_1_0, events);
  EXPECT_EQ(MIDIEventListGetProtocol(eventBuffer.list()), kMIDIProtocol_1_0);
  EXPECT_EQ(readEventList(eventBuffer.list()), events);
}

TEST(CoreMIDIPacketList, EventListAddKeepsMessagesWholeAndRespectsRoom) {
  // Room for exactly three words: 8 bytes of list header, 12 of packet header and 4 for each word.
  std::vector<unsigned char> storage(8 + 12 + 4 * 3, 0);
  auto* list = reinterpret_cast<MIDIEventList*>(storage.data());
  MIDIEventPacket* p = MIDIEventListInit(list, kMIDIProtocol_1_0);
  const uint32_t cc = 0x20B00740;
  const uint32_t sysex[2] = {0x30020102, 0};
  p = MIDIEventListAdd(list, storage.size(), p, 1, 1, &cc);
  p = MIDIEventListAdd(list, storage.size(), p, 1, 2, sysex);
  ASSERT_NE(p, nullptr);
  // The one-word and two-word messages share time 1 and so one packet, which fills the storage. A
  // fourth word is refused and the list keeps its three.
  EXPECT_EQ(MIDIEventListAdd(list, storage.size(), p, 1, 1, &cc), nullptr);
  EXPECT_EQ(readEventList(list), (std::vector<EventPacket>{{1, {cc, sysex[0], sysex[1]}}}));
}

TEST(CoreMIDIUniversalPackets, ByteStreamBecomesMIDI1Words) {
  struct Case {
    const char* what;
    std::vector<std::vector<Byte>> packets;
    std::vector<uint32_t> words;
  };
  const std::vector<Case> cases{
      {"control change", {{0xB0, 0x07, 0x40}}, {0x20B00740}},
      {"running status", {{0x90, 0x3C, 0x40, 0x3E, 0x41}}, {0x20903C40, 0x20903E41}},
      {"two-byte messages", {{0xC1, 0x05, 0xD2, 0x7F}}, {0x20C10500, 0x20D27F00}},
      {"system common and clock",
       {{0xF1, 0x23, 0xF2, 0x01, 0x02, 0xF8}},
       {0x10F12300, 0x10F20102, 0x10F80000}},
      {"complete SysEx", {{0xF0, 0x7E, 0x7F, 0xF7}}, {0x30027E7F, 0x00000000}},
      {"SysEx over packets with a clock inside",
       {{0xF0, 1, 2, 3, 4, 5}, {6, 0xF8, 7, 8, 0xF7}},
       {0x10F80000, 0x30160102, 0x03040506, 0x30320708, 0x00000000}},
      {"SysEx cut short by a status",
       {{0xF0, 1, 0x90, 0x3C, 0x40}},
       {0x30010100, 0x00000000, 0x20903C40}},
      {"data without status and undefined bytes", {{0x3C, 0xF4, 0xF9, 0x40}}, {}},
  };
  for (const auto& c : cases) {
    // One converter serves all packets of a case, because running status and an unfinished SysEx
    // carry over from one packet to the next; a new case starts clean. In the split SysEx, the
    // sixth data byte doesn't send the first message yet, so the clock word comes out ahead of it.
    // The 7 that follows shows that the SysEx goes on, and the six bytes leave as 0x30160102,
    // 0x03040506.
    ByteStreamConverter converter;
    std::vector<uint32_t> words;
    for (const auto& p : c.packets) {
      auto out = converter.convert(p.data(), p.size());
      words.insert(words.end(), out.begin(), out.end());
    }
    EXPECT_EQ(words, c.words) << c.what;
  }
}

TEST(CoreMIDIUniversalPackets, WordsBecomeBytesAndUnsupportedOrCutMessagesAreSkipped) {
  // 0x40903C40 begins a two-word message of a kind that isn't converted, so 0x12345678 is skipped
  // with it. The last four words are a SysEx in two parts, two bytes and then one, which come out
  // as a single run between F0 and F7.
  EXPECT_EQ(umpToBytes({0x20B00740, 0x20C10500, 0x10F80000, 0x40903C40, 0x12345678, 0x30120102,
                        0x00000000, 0x30310300, 0x00000000}),
            (std::vector<Byte>{0xB0, 0x07, 0x40, 0xC1, 0x05, 0xF8, 0xF0, 0x01, 0x02, 0x03, 0xF7}));
  EXPECT_TRUE(umpToBytes({0x30020102}).empty());  // second word missing
}
