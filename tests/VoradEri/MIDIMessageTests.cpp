#include <gtest/gtest.h>

#include <cmath>

#include "MIDITestSupport.h"
#include "VoradEri/MIDI/MIDIByteUtilities.h"
#include "VoradEri/MIDI/MIDIControl.h"
#include "VoradEri/MIDI/MIDICustomMetaEvent.h"
#include "VoradEri/MIDI/MIDIHelper.h"
#include "VoradEri/MIDI/MIDIMessage.h"
#include "VoradEri/MIDI/MIDISysExMessage.h"
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

using namespace VoradEri;
using namespace miditest;
using platform::log::LogCapture;

static_assert(MIDIMessage<MIDIEvent> && MIDIMessage<MIDIStatus> && MIDIMessage<MIDISystemCommand> &&
              MIDIMessage<MIDISysExMessage> && MIDIMessage<MIDICustomMetaEvent>);

TEST(MIDIVocabularies, StatusBytesAndTheirKinds) {
  EXPECT_FALSE(MIDIStatus::fromByte(0x7F));
  EXPECT_FALSE(MIDIStatus::fromByte(0xF0));
  EXPECT_TRUE(MIDIStatus::fromByte(0x80));
  EXPECT_EQ(MIDIStatus(MIDIStatusType::pitchWheel, 15).byte, 0xEF);
  EXPECT_EQ(MIDIStatus(MIDIStatusType::noteOff, 0).byte, 0x80);
  EXPECT_EQ(MIDIStatus::fromByte(0x93)->description(), "Note On channel 3");
  EXPECT_EQ(MIDIStatus::fromByte(0xC1)->length(), 2);

  MIDIStatus status = *MIDIStatus::fromByte(0x90);
  status.byte = 0xF8;
  EXPECT_FALSE(status.type());
  EXPECT_EQ(status.channel(), 8);
  EXPECT_EQ(status.length(), 0);
  EXPECT_EQ(status.description(), "Command: Timing Clock");
  status.byte = 0x10;
  EXPECT_EQ(status.description(), "Invalid message");

  EXPECT_FALSE(midiStatusTypeFromRawValue(7));
  EXPECT_FALSE(midiStatusTypeFromRawValue(15));
  EXPECT_EQ(rawValue(MIDIStatusType::noteOff), 8);
  EXPECT_EQ(caseName(MIDIStatusType::polyphonicAftertouch), "polyphonicAftertouch");
  EXPECT_EQ(length(MIDIStatusType::channelAftertouch), 2);
}

TEST(MIDIVocabularies, SystemCommandsControllersAndMetaTypesComeFromTheirTables) {
  EXPECT_FALSE(midiSystemCommandFromRawValue(0xF9));
  EXPECT_FALSE(midiSystemCommandFromRawValue(0xEF));
  EXPECT_EQ(midiSystemCommandFromRawValue(0xFF), MIDISystemCommand::sysReset);
  EXPECT_EQ(description(MIDISystemCommand::timeCodeQuarterFrame), "Timecode Quater Frame");
  int commands = 0;
  for (int b = 0; b < 256; ++b) commands += midiSystemCommandFromRawValue(MIDIByte(b)) ? 1 : 0;
  EXPECT_EQ(commands, 12);

  EXPECT_FALSE(midiControlFromRawValue(35));
  EXPECT_EQ(midiControlFromRawValue(36), MIDIControl::footControlLsb);
  EXPECT_EQ(midiControlFromRawValue(32), MIDIControl::cc32);
  EXPECT_FALSE(midiControlFromRawValue(128));
  EXPECT_EQ(description(MIDIControl::cc14), "CC #14");
  EXPECT_EQ(description(MIDIControl::pan), "Stereo Panning");
  int controls = 0;
  for (int n = 0; n < 200; ++n) controls += midiControlFromRawValue(n) ? 1 : 0;
  EXPECT_EQ(controls, 81);

  EXPECT_FALSE(midiCustomMetaEventTypeFromRawValue(0x0B));
  EXPECT_EQ(midiCustomMetaEventTypeFromRawValue(0x51), MIDICustomMetaEventType::setTempo);
  EXPECT_EQ(midiTimeFormatFromRawValue(1), MIDITimeFormat::framesPerSecond);
  EXPECT_FALSE(midiTimeFormatFromRawValue(2));
}

TEST(MIDIVocabularies, MetaEventsKeepTheirBytesAndDescribeThemselves) {
  auto tempo = MIDICustomMetaEvent::fromData({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
  ASSERT_TRUE(tempo);
  EXPECT_EQ(tempo->type(), MIDICustomMetaEventType::setTempo);
  EXPECT_EQ(tempo->length(), 3);
  EXPECT_EQ(tempo->data().size(), 6u);
  EXPECT_EQ(tempo->description(), "Set Tempo 3 bytes long ");

  auto end = MIDICustomMetaEvent::fromData({0xFF, 0x2F, 0x00});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->length(), 0);
  EXPECT_FALSE(MIDICustomMetaEvent::fromData({0xFF, 0x0B, 0x00}));
  EXPECT_FALSE(MIDICustomMetaEvent::fromData({0xFF, 0x51}));
  EXPECT_FALSE(MIDICustomMetaEvent::fromData({0x90, 0x3C, 0x40}));

  auto name = MIDICustomMetaEvent::fromData({0xFF, 0x03, 0x02, 0x41, 0x42, 0x99});
  EXPECT_EQ(name->data(), (MIDIBytes{0xFF, 0x03, 0x02, 0x41, 0x42}));
  EXPECT_EQ(name->description(), "Track Name 2 bytes long - AB");
  auto piano = MIDICustomMetaEvent::fromData({0xFF, 0x03, 0x05, 'P', 'i', 'a', 'n', 'o'});
  EXPECT_EQ(piano->description(), "Track Name 5 bytes long - Piano");
  auto broken = MIDICustomMetaEvent::fromData({0xFF, 0x03, 0x02, 0xC3, 0x28});
  EXPECT_EQ(broken->description(), "Track Name 2 bytes long ");

  MIDIBytes longText{0xFF, 0x01, 0x81, 0x00};
  longText.resize(4 + 128 + 10, 'x');
  EXPECT_EQ(MIDICustomMetaEvent::fromData(longText)->data().size(), 132u);

  // The widest length field still reads as its value, never as a negative count.
  auto huge = MIDICustomMetaEvent::fromData({0xFF, 0x03, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'A'});
  EXPECT_EQ(huge->length(), 4294967295);
  EXPECT_EQ(huge->description(), "Track Name 4294967295 bytes long ");
}

TEST(MIDIVocabularies, ByteUtilities) {
  EXPECT_EQ(hexString(0x3C), "0x3C");
  EXPECT_EQ(hexString(0x00), "0x00");
  EXPECT_EQ(hexDigits({0x07, 0xA1, 0x20}), "07A120");
  EXPECT_EQ(hexDigits({}), "");
  EXPECT_EQ(integerFromHexBytes({0x07, 0xA1, 0x20}), 500000);
  EXPECT_FALSE(integerFromHexBytes({}));
  EXPECT_FALSE(integerFromHexBytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(integerFromHexBytes({0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(integerFromHexBytes({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), INT64_MAX);
  EXPECT_EQ(highNibble(0x93), 9);
  EXPECT_EQ(lowNibble(0x93), 3);
  EXPECT_EQ(MIDIHelper::packedWord(0x20, 0x90, 0x3C, 0x64), 0x20903C64u);
  EXPECT_EQ(MIDIHelper::packedHalfWord(0x12, 0x34), 0x1234);
  EXPECT_EQ(MIDIHelper::concatenatedDecimalText({1, 23, 255}), "123255");
  EXPECT_FALSE(MIDIHelper::utf8Text({0xC0, 0x80}));  // an overlong form
  EXPECT_EQ(MIDIHelper::utf8Text({0xE2, 0x82, 0xAC}), "\u20AC");
}

TEST(MIDIVariableLengthQuantity, DecodesTheQuantityAtTheFront) {
  struct Case {
    MIDIBytes bytes;
    int read;
    uint32_t value;
  };
  const Case cases[] = {
      {{0x00}, 1, 0},
      {{0x7F}, 1, 127},
      {{0x81, 0x00}, 2, 128},
      {{0xFF, 0x7F}, 2, 16383},
      {{0x81, 0x80, 0x80, 0x00}, 4, 2097152},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 5, 4294967295u},
      {{0x40, 0x90, 0x3C}, 1, 64},
      {{0x80}, 1, 0},
      {{0x81, 0x81}, 2, 129},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MIDIVariableLengthQuantity::decode(c.bytes), std::make_pair(c.read, c.value))
        << hexDigits(c.bytes);
  }
  auto q = MIDIVariableLengthQuantity::fromBytes({0x83, 0x60, 0x00});
  EXPECT_EQ(q->data(), (MIDIBytes{0x83, 0x60}));
  EXPECT_EQ(q->vlqResult(), std::make_pair(2, 480u));
  EXPECT_EQ(q->quantity(), 480u);
  EXPECT_FALSE(MIDIVariableLengthQuantity::fromBytes({}));
}

TEST(MIDISysExMessage, CutsTheMessageByItsLength) {
  auto m = MIDISysExMessage::fromBytes({0xF0, 0x05, 0x7E, 0x00, 0x09, 0x01, 0xF7});
  EXPECT_EQ(m->length, 5);
  EXPECT_EQ(m->data.size(), 7u);
  EXPECT_EQ(m->description(), "MIDI SysEx message 5 bytes long");
  EXPECT_EQ(MIDISysExMessage::fromBytes({0xF0, 0x03, 1, 2, 3, 0xF7, 0})->data,
            (MIDIBytes{0xF0, 0x03, 1, 2, 3}));
  EXPECT_FALSE(MIDISysExMessage::fromBytes({0xF0, 0x7E}));
  EXPECT_FALSE(MIDISysExMessage::fromBytes({0x90, 0x03, 0x01, 0x02}));
  MIDIBytes two{0xF0, 0x81, 0x00};
  two.resize(3 + 128 + 5, 1);
  EXPECT_EQ(MIDISysExMessage::fromBytes(two)->length, 128);
  EXPECT_EQ(MIDISysExMessage::fromBytes(two)->data.size(), 131u);
  EXPECT_EQ(MIDISysExMessage::fromBytes({0xF0, 0x10, 0x01, 0x02})->data.size(), 4u);
  auto huge = MIDISysExMessage::fromBytes({0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01});
  EXPECT_EQ(huge->length, 4294967295);
  EXPECT_EQ(huge->description(), "MIDI SysEx message 4294967295 bytes long");
}

class MIDIEventTest : public MIDIWorld {};

TEST_F(MIDIEventTest, DecodesBytesByTheirFirstByte) {
  struct Case {
    MIDIBytes in;
    MIDIBytes out;
  };
  const Case cases[] = {
      {{0x90, 0xBC, 0xC0}, {0x90, 0x3C, 0x40}},
      {{0xF2, 0x01, 0x02}, {0xF2, 0x01, 0x02}},
      {{0xF8}, {0xF8}},
      {{0xF0, 0x81, 0xF7}, {0xF0, 0x81, 0xF7}},
      {{0x0B}, {}},
      {{0xF5}, {}},
      {{}, {}},
  };
  LogCapture capture;
  for (const auto& c : cases) EXPECT_EQ(MIDIEvent(c.in, 7).data, c.out) << hexDigits(c.in);
  EXPECT_TRUE(logTexts(capture).empty());
  EXPECT_TRUE(MIDIEvent({0x51, 0x03}).data.empty());
  ASSERT_EQ(logLines(capture).size(), 1u);
  EXPECT_EQ(logLines(capture)[0].text, "is meta event Set Tempo");
  EXPECT_EQ(logLines(capture)[0].function, "init(data:timeStamp:)");
  EXPECT_EQ(MIDIEvent({0x90, 1, 2}, 7).timeStamp, 7u);

  // While the shared object gathers a SysEx, bytes end at its F7.
  MIDI::sharedInstance()->startReceivingSysEx({0xF0});
  EXPECT_EQ(MIDIEvent({0x01, 0xF7, 0x90}).data, (MIDIBytes{0x01, 0xF7}));
  EXPECT_TRUE(MIDIEvent({0x90, 0x3C, 0x40}).data.empty());
}

TEST_F(MIDIEventTest, DerivedValuesAndDescription) {
  EXPECT_FALSE(MIDIEvent({0xFF}).command());
  EXPECT_FALSE(MIDIEvent({0xF8}).status());
  EXPECT_EQ(MIDIEvent({0xF8}).command(), MIDISystemCommand::clock);
  EXPECT_EQ(MIDIEvent({0x9F, 0x3C, 0}).channel(), 15);
  EXPECT_EQ(MIDIEvent({0x80, 0x3C, 0}).noteNumber(), 0x3C);
  EXPECT_FALSE(MIDIEvent({0xB0, 0x3C, 0}).noteNumber());
  EXPECT_EQ(MIDIEvent({0xE0, 0x00, 0x40}).pitchbendAmount(), 8192);
  EXPECT_FALSE(MIDIEvent({0xE0, 0x00}).pitchbendAmount());

  MIDIEvent big;
  big.data.assign(300, 0);
  EXPECT_EQ(big.dataChunks().size(), 2u);
  EXPECT_EQ(big.dataChunks()[1].size(), 44u);
  big.data.assign(256, 0);
  ASSERT_EQ(big.dataChunks().size(), 2u);
  EXPECT_TRUE(big.dataChunks()[1].empty());
  EXPECT_EQ(MIDIEvent().dataChunks(), std::vector<MIDIBytes>{{}});

  EXPECT_EQ(MIDIEvent({0x90, 0x3C, 0x40}).description(), "Note On channel 0 - [144, 60, 64]");
  EXPECT_EQ(MIDIEvent({0xFA}).description(), "Start - [250]");
  EXPECT_EQ(MIDIEvent({0x0B}).description(), "Unhandled event []");
  MIDIEvent raw;
  raw.data = {0x0B};
  EXPECT_EQ(raw.description(), "Unhandled event [11]");
  raw.data = {0xFF, 0x2F, 0x00};
  EXPECT_EQ(raw.description(), "End of Track 0 bytes long  - [255, 47, 0]");

  MIDIEvent a, b;
  a.positionInBeats = b.positionInBeats = std::nan("");
  EXPECT_NE(a, b);
  b.positionInBeats = a.positionInBeats = 1.0;
  EXPECT_EQ(a, b);
  b.offset = 3;
  EXPECT_NE(a, b);
}

TEST_F(MIDIEventTest, ConvenienceConstructors) {
  EXPECT_EQ(MIDIEvent::noteOn(60, 100, 2).data, (MIDIBytes{0x92, 60, 100}));
  EXPECT_EQ(MIDIEvent::noteOff(60, 0, 0).data, (MIDIBytes{0x80, 60, 0}));
  EXPECT_EQ(MIDIEvent::programChange(5, 15).data, (MIDIBytes{0xCF, 5}));
  EXPECT_EQ(MIDIEvent::controllerChange(7, 0xC0, 1).data, (MIDIBytes{0xB1, 7, 0x40}));
  EXPECT_EQ(MIDIEvent::fromCommand(MIDISystemCommand::songPosition, 1, 2).data,
            (MIDIBytes{0xF2, 1, 2}));
  EXPECT_EQ(MIDIEvent::fromCommand(MIDISystemCommand::songSelect, 3).data, (MIDIBytes{0xF3, 3}));
  // A live input gathering SysEx does not empty them.
  MIDI::sharedInstance()->startReceivingSysEx({0xF0, 0x01});
  EXPECT_EQ(MIDIEvent::noteOn(60, 100, 2).data, (MIDIBytes{0x92, 60, 100}));
  EXPECT_EQ(MIDIEvent::noteOff(60, 0, 0).data, (MIDIBytes{0x80, 60, 0}));
  EXPECT_EQ(MIDIEvent::programChange(5, 15).data, (MIDIBytes{0xCF, 5}));
  EXPECT_EQ(MIDIEvent::controllerChange(7, 0xC0, 1).data, (MIDIBytes{0xB1, 7, 0x40}));
}

TEST_F(MIDIEventTest, FileEventsNeverReadTheLiveSysExState) {
  MIDI::sharedInstance()->startReceivingSysEx({0xF0, 0x01});
  MIDIFileChunkEvent e{{0x60, 0x90, 0x3C, 0x40}, MIDITimeFormat::ticksPerBeat, 96, {}, 96};
  auto event = MIDIEvent::fromFileEvent(e);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data, (MIDIBytes{0x90, 0x3C, 0x40}));
  EXPECT_EQ(event->positionInBeats, 2.0);
  EXPECT_FALSE(event->timeStamp);

  MIDIFileChunkEvent running{
      {0x00, 0x3C, 0x00}, MIDITimeFormat::ticksPerBeat, 96, MIDIStatus::fromByte(0x90), 0};
  EXPECT_EQ(MIDIEvent::fromFileEvent(running)->data, (MIDIBytes{0x90, 0x3C, 0x00}));
  EXPECT_FALSE(MIDIEvent::fromFileEvent({{0x00, 0xFF, 0x2F, 0x00}, {}, 96, {}, 0}));
  EXPECT_FALSE(MIDIEvent::fromFileEvent({{}, {}, 96, {}, 0}));

  MIDIFileChunkEvent noDivision{{0x10, 0x90, 0x3C, 0x40}, MIDITimeFormat::ticksPerBeat, 0, {}, 0};
  EXPECT_FALSE(MIDIEvent::fromFileEvent(noDivision)->positionInBeats);
  MIDIFileChunkEvent frames{{0x10, 0x90, 0x3C, 0x40}, MIDITimeFormat::framesPerSecond, 24, {}, 0};
  EXPECT_FALSE(MIDIEvent::fromFileEvent(frames)->positionInBeats);
  EXPECT_TRUE(MIDI::sharedInstance()->isReceivingSysEx());
}

TEST_F(MIDIEventTest, TimestampedPacketsCompleteEachMessageByItsLength) {
  auto data = [](const std::vector<MIDIEvent>& events) {
    std::vector<MIDIBytes> out;
    for (const auto& e : events) out.push_back(e.data);
    return out;
  };
  EXPECT_EQ(data(MIDIEvent::eventsFromTimestampedPacket(
                {0x80, 0x80, 0x90, 0x3C, 0x40, 0x80, 0x3E, 0x40})),
            (std::vector<MIDIBytes>{{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}));
  EXPECT_EQ(data(MIDIEvent::eventsFromTimestampedPacket(
                {0x80, 0x80, 0xC0, 0x05, 0x81, 0xF8, 0x82, 0xF0, 0x01, 0x02, 0xF7})),
            (std::vector<MIDIBytes>{{0xC0, 0x05}, {0xF8}, {0xF0, 0x01, 0x02, 0xF7}}));
  EXPECT_TRUE(MIDIEvent::eventsFromTimestampedPacket({0x80, 0x10, 0x90, 1, 2}).empty());
  EXPECT_TRUE(MIDIEvent::eventsFromTimestampedPacket({0x80, 0x80}).empty());
  EXPECT_TRUE(MIDIEvent::eventsFromTimestampedPacket({0x80, 0x80, 0x90, 0x3C}).empty());
}
