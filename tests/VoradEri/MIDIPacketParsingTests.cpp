#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "MIDITestSupport.h"
#include "VoradEri/MIDI/MIDIPacketParsing.h"

using namespace VoradEri;
using namespace miditest;
using platform::coremidi::Packet;
using platform::coremidi::PacketListBuffer;
using platform::log::LogCapture;

namespace {

class MIDIPacketParsing : public MIDIWorld {
 protected:
  // The events of each packet of one list, written as "bytes@time".
  std::vector<std::string> parse(const std::vector<Packet>& packets) {
    PacketListBuffer buffer(packets);
    std::vector<std::string> out;
    for (const auto* packet : VoradEri::packets(buffer.list())) {
      for (const auto& e : events(packet)) {
        std::string s;
        for (auto b : e.data) s += fmt::format("{:02X}", b);
        out.push_back(s + (e.timeStamp ? "@" + std::to_string(*e.timeStamp) : ""));
      }
    }
    return out;
  }
};

}  // namespace

TEST_F(MIDIPacketParsing, CutsPacketsIntoMessages) {
  struct Case {
    std::vector<Packet> packets;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {{{9, {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}}}, {"903C40", "803C00"}},
      {{{9, {0xC0, 0x05, 0x90, 0x3C, 0x40}}}, {"C005", "903C40"}},
      {{{9, {0x90, 0x3C, 0x40, 0x3E, 0x40}}}, {"903C40"}},  // no running status
      {{{9, {0xF8}}, {10, {0xFE}}}, {"F8@9", "FE@10"}},
      {{{9, {0xF1, 0x23, 0xF2, 1, 2, 0xF3, 4}}}, {"F123", "F20102", "F304"}},
      {{{9, {0xF4, 0x90, 0x3C, 0x40}}}, {}},
      // A system message inside a packet is made from its own position.
      {{{9, {0x90, 0x3C, 0x40, 0xF8, 0xB0, 0x07, 0x40}}}, {"903C40", "F8@9", "B00740"}},
      {{{9, {0xB0, 0x07, 0x40, 0xF0, 0x7E, 0xF7, 0xFC}}}, {"B00740", "F07EF7@9", "FC@9"}},
      // A message cut short by its packet's end reads its missing bytes as 0.
      {{{9, {0x90, 0x3C}}, {10, {0xE0}}}, {"903C00", "E00000"}},
      {{{9, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}}, {"F07E7F0901F7@9"}},
      {{{1, {0xF0, 0x43, 0x12}}, {2, {0x00, 0x01}}, {3, {0x00, 0x01, 0xF7, 0x90, 0x3C, 0x40}}},
       {"@1", "F0431200010001F7@3", "903C40"}},
      // A new status ends a SysEx whose F7 never came; nothing later is swallowed.
      {{{1, {0xF0, 0x43}}, {2, {0x12, 0xB0, 0x07, 0x40}}}, {"@1", "B00740"}},
      {{{1, {0xF0, 0x43, 0xC0, 0x05}}}, {"@1", "C005"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.packets), c.events) << ::testing::PrintToString(c.events);
    EXPECT_FALSE(MIDI::sharedInstance()->isReceivingSysEx());
  }
}

TEST_F(MIDIPacketParsing, GathersSysExAcrossPacketsInTheSharedObject) {
  LogCapture capture;
  PacketListBuffer first({{1, {0xF0, 0x43, 0x12}}});
  PacketListBuffer middle({{2, {0x00, 0x01}}});
  PacketListBuffer last({{3, {0x02, 0xF7}}});
  auto start = MIDIEvent::fromPacket(platform::coremidi::MIDIPacketListFirst(first.list()));
  EXPECT_TRUE(start.data.empty());
  EXPECT_TRUE(MIDI::sharedInstance()->isReceivingSysEx());
  EXPECT_FALSE(
      MIDIEvent::fromContinuationPacket(platform::coremidi::MIDIPacketListFirst(middle.list())));
  auto done =
      MIDIEvent::fromContinuationPacket(platform::coremidi::MIDIPacketListFirst(last.list()));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->data, (MIDIBytes{0xF0, 0x43, 0x12, 0x00, 0x01, 0x02, 0xF7}));
  EXPECT_EQ(done->timeStamp, 3u);
  EXPECT_EQ(logTexts(capture),
            (std::vector<std::string>{"Starting to receive SysEx", "Done receiving SysEx"}));
  // The buffer keeps its bytes after the end; the next start replaces them.
  EXPECT_EQ(MIDI::sharedInstance()->incomingSysEx().size(), 7u);
  MIDI::sharedInstance()->startReceivingSysEx({});
  EXPECT_TRUE(MIDI::sharedInstance()->incomingSysEx().empty());

  // init(packet:) reads the first message only, with three bytes for any channel status.
  PacketListBuffer list({{5, {0xC0, 0x05}}, {6, {0xF1, 0x23}}, {7, {0xF8, 0x90}}});
  MIDI::sharedInstance()->stopReceivingSysEx();
  auto all = MIDIEvent::events(list.list());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].data, (MIDIBytes{0xC0, 0x05, 0x00}));
  EXPECT_EQ(all[1].data, (MIDIBytes{0xF1, 0x23}));
  EXPECT_EQ(all[2].data, (MIDIBytes{0xF8}));
  EXPECT_EQ(all[2].timeStamp, 7u);
}

TEST_F(MIDIPacketParsing, AnEndlessSysExIsBoundedAndDropped) {
  LogCapture capture;
  std::vector<Packet> packets{{1, MIDIBytes(1, 0xF0)}};
  for (int i = 0; i < 300; ++i) packets.push_back({2, MIDIBytes(256, 0x11)});
  packets.push_back({3, {0xF7, 0x90, 0x3C, 0x40}});
  auto events = parse(packets);
  EXPECT_FALSE(MIDI::sharedInstance()->isReceivingSysEx());
  EXPECT_TRUE(MIDI::sharedInstance()->incomingSysEx().empty());
  // Only the empty start event, then (once the stray F7 is passed) the note.
  EXPECT_EQ(events, (std::vector<std::string>{"@1", "@3", "903C40"}));
  const auto texts = logTexts(capture);
  EXPECT_EQ(
      std::count(texts.begin(), texts.end(), "SysEx message longer than 65536 bytes, dropped"), 1);
}
