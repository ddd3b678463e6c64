#include <gtest/gtest.h>

#include <algorithm>

#include "MIDITestSupport.h"

using namespace VoradEri;
using namespace miditest;
using platform::coremidi::DeviceDescription;
using platform::coremidi::EventPacket;
using platform::coremidi::SimulatedDevice;
using platform::log::LogCapture;
namespace cm = platform::coremidi;
namespace cmt = platform::coremidi::testing;

namespace {

// One simulated keyboard "Keys" (source identifier 42) and a MIDI object with
// a recording listener, on the input kind the test names.
class MIDIInput : public MIDIWorld, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MIDIWorld::SetUp();
    if (!GetParam()) cm::setOperatingSystemVersion({10, 15, 0});
    DeviceDescription d;
    d.name = "Keys";
    d.sourceUniqueID = 42;
    keys = SimulatedDevice::plugIn(d);
    flush();  // the plug-in notifications are not what the tests look at
    midi = MIDI::create();
    midi->addListener(listener);
  }

  std::vector<std::string> received() {
    flush();
    return listener->calls();
  }

  std::shared_ptr<SimulatedDevice> keys;
  std::shared_ptr<MIDI> midi;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

class Dropper : public MIDITransformer {
 public:
  std::vector<MIDIEvent> transform(std::vector<MIDIEvent> events) override {
    std::erase_if(events, [](const MIDIEvent& e) { return e.data[0] == 0x90; });
    for (auto& e : events) {
      if (e.data[0] == 0xB0) e.data[2] = 99;
    }
    return events;
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothKinds, MIDIInput, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "EventLists" : "PacketLists";
                         });

TEST_P(MIDIInput, AnOpenedSourceReachesTheListenersOnTheMIDIThread) {
  EXPECT_EQ(midi->inputNames(), std::vector<std::string>{"Keys"});
  EXPECT_EQ(midi->inputUIDs(), std::vector<MIDIUniqueID>{42});
  midi->openInput("Keys");
  const bool events = GetParam();
  const std::string t = events ? " t100" : "";  // channel messages of packet lists carry none
  // A universal packet is kept whole: a one-byte message keeps its two empty bytes.
  const std::string rest = events ? " 0 0" : "";
  LogCapture capture;
  keys->sendPackets({{100, {0x90, 0x3C, 0x40, 0x9F, 0x3C, 0x00}},
                     {100, {0x80, 0x3C, 0x10, 0xA1, 0x3C, 0x20}},
                     {100, {0xB0, 0x07, 0x40, 0xC2, 0x05, 0xD3, 0x7F}},
                     {100, {0xE3, 0x00, 0x40, 0xE3, 0x7F, 0x00}},
                     {200, {0xF8}},
                     {300, {0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04}},
                     {400, {0x05, 0x06, 0x07, 0xF7}}});
  EXPECT_EQ(received(), (std::vector<std::string>{
                            "noteOn 60 64 ch0 port42" + t,
                            "noteOn 60 0 ch15 port42" + t,
                            "noteOff 60 16 ch0 port42" + t,
                            "polyPressure 60 32 ch1 port42" + t,
                            "controller 7 64 ch0 port42" + t,
                            "program 5 ch2 port42" + t,
                            "channelPressure 127 ch3 port42" + t,
                            "pitchWheel 8192 ch3 port42" + t,
                            "pitchWheel 127 ch3 port42" + t,
                            "system 248" + rest + " port42 t200",
                            "system 240 126 1 2 3 4 5 6 7 247 port42 t400",
                        }));
  EXPECT_TRUE(listener->allOnMIDIThread());
  // The SysEx is gathered across packets: as SysEx7 messages on event lists,
  // in the shared object's byte buffer on packet lists.
  const std::vector<std::string> sysExLines =
      events ? std::vector<std::string>{"UMP SYSEX - Start receiving UMP SysEx messages",
                                        "UMP SYSEX - End of UMP SysEx messages"}
             : std::vector<std::string>{"Starting to receive SysEx", "Done receiving SysEx"};
  EXPECT_EQ(logTexts(capture), sysExLines);
}

TEST_P(MIDIInput, TransformersRewriteEachBatchInOrder) {
  midi->openInput(MIDIUniqueID{42});
  auto dropper = std::make_shared<Dropper>();
  midi->addTransformer(dropper);
  keys->send({0x90, 0x3C, 0x40, 0xB0, 0x07, 0x40}, 5);
  flush();
  midi->removeTransformer(dropper);
  keys->send({0x90, 0x3C, 0x40}, 6);
  const std::string t = GetParam() ? " t5" : "";
  const std::string t6 = GetParam() ? " t6" : "";
  EXPECT_EQ(received(), (std::vector<std::string>{"controller 7 99 ch0 port42" + t,
                                                  "noteOn 60 64 ch0 port42" + t6}));

  // The default transformer logs and changes nothing.
  midi->addTransformer(std::make_shared<MIDITransformer>());
  listener->clear();
  LogCapture capture;
  keys->send({0xF8}, 7);
  const std::string rest = GetParam() ? " 0 0" : "";  // a universal packet is kept whole
  EXPECT_EQ(received(), std::vector<std::string>{"system 248" + rest + " port42 t7"});
  EXPECT_EQ(logTexts(capture), std::vector<std::string>{"MIDI Transformer called"});
}

TEST_P(MIDIInput, OpeningTwiceConnectsOnceAndClosingForgetsTheInput) {
  midi->openInput("Keys");
  midi->openInput(MIDIUniqueID{42});
  ASSERT_EQ(midi->inputPorts().size(), 1u);
  EXPECT_EQ(cmt::portsOf(midi->client()).size(), 1u);
  EXPECT_EQ(midi->endpoints().at(42), keys->source());
  keys->send({0xB0, 1, 2});
  EXPECT_EQ(received().size(), 1u);

  LogCapture capture;
  const cm::MIDIPortRef port = midi->inputPorts().at(42);
  midi->closeInput(MIDIUniqueID{42});
  EXPECT_EQ(
      logTexts(capture),
      (std::vector<std::string>{"Closing MIDI Input 'Keys'",
                                "Disconnected Keys and removed it from endpoints and input ports",
                                "Disposed Keys"}));
  EXPECT_TRUE(midi->inputPorts().empty());
  EXPECT_TRUE(midi->endpoints().empty());
  EXPECT_FALSE(cmt::objectExists(port));
  keys->send({0xB0, 1, 2});
  EXPECT_EQ(received().size(), 1u);

  capture.clear();
  midi->closeInput(MIDIUniqueID{123});
  ASSERT_EQ(logLines(capture).size(), 1u);
  EXPECT_EQ(logLines(capture)[0].text, "Trying to close midi input 123, but no name was found");
  EXPECT_EQ(logLines(capture)[0].function, "closeInput(uid:)");
}

TEST_P(MIDIInput, AnUnpluggedInputStaysRecordedUntilItsSourceIsBackOrEveryInputIsClosed) {
  midi->openInput("Keys");
  keys->unplug();
  EXPECT_TRUE(midi->inputNames().empty());
  LogCapture capture;
  midi->closeAllInputs();  // the source is no longer visited
  midi->closeInput(MIDIUniqueID{42});
  EXPECT_EQ(logTexts(capture),
            (std::vector<std::string>{"Closing All Inputs",
                                      "Trying to close midi input 42, but no name was found"}));
  EXPECT_EQ(midi->inputPorts().size(), 1u);

  // Back again, its port still delivers, and it is visited and closed.
  keys->plugBackIn();
  flush();
  listener->clear();
  keys->send({0xB0, 1, 2});
  EXPECT_EQ(received().size(), 1u);
  midi->closeAllInputs();
  EXPECT_TRUE(midi->inputPorts().empty());

  // closeInput() closes every recorded input, its source there or not.
  midi->openInput("Keys");
  keys->unplug();
  midi->closeInput();
  EXPECT_TRUE(midi->inputPorts().empty());
  EXPECT_TRUE(cmt::portsOf(midi->client()).empty());
}

TEST_P(MIDIInput, NamelessAndUnidentifiedSourcesLeaveOnlyTheListOfWhatTheyLack) {
  auto nameless = SimulatedDevice::plugIn(DeviceDescription{"", "", "", 7, {}, true, false});
  auto unknown = SimulatedDevice::plugIn(DeviceDescription{"Mystery", "", "", 8, {}, true, false});
  ASSERT_EQ(cm::MIDIObjectSetIntegerProperty(unknown->source(), cm::kMIDIPropertyUniqueID, 0),
            cm::noErr);
  EXPECT_EQ(midi->inputNames(), (std::vector<std::string>{"Keys", "Mystery"}));
  EXPECT_EQ(midi->inputUIDs(), (std::vector<MIDIUniqueID>{42, 7}));
  EXPECT_EQ(midi->inputName(7), "");
  EXPECT_EQ(midi->inputName(0), std::nullopt);

  // The empty text opens every source with an identifier, each under its own.
  midi->openInput("");
  EXPECT_EQ(midi->inputPorts().size(), 2u);
  EXPECT_EQ(midi->endpoints().at(7), nameless->source());
  EXPECT_EQ(midi->endpoints().at(42), keys->source());
  midi->closeAllInputs();
  EXPECT_TRUE(midi->inputPorts().empty());
}

TEST_P(MIDIInput, FailuresAreLoggedAndTheRecordsStillDropped) {
  cmt::injectFailure(
      GetParam() ? "MIDIInputPortCreateWithProtocol" : "MIDIInputPortCreateWithBlock", -10830);
  LogCapture capture;
  midi->openInput("Keys");
  auto lines = logLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Error creating MIDI Input Port: -10830");
  EXPECT_EQ(lines[0].category, "general");
  EXPECT_EQ(lines[0].function, "openInput(uid:)");

  midi->closeInput(MIDIUniqueID{42});
  midi->openInput("Keys");
  capture.clear();
  cmt::injectFailure("MIDIPortDisconnectSource", -10833);
  cmt::injectFailure("MIDIPortDispose", -10831);
  midi->closeInput("Keys");
  lines = logLines(capture);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "Error disconnecting MIDI port: -10833");
  EXPECT_EQ(lines[1].level, platform::log::Level::error);
  EXPECT_EQ(lines[2].text, "Error displosing  MIDI port: -10831");
  EXPECT_TRUE(midi->inputPorts().empty());
}

TEST_P(MIDIInput, EveryListedSourceOpensUnderItsOwnIdentifierOrTogetherUnderZero) {
  auto pads = SimulatedDevice::plugIn(DeviceDescription{"Pads", "", "", 7, {}, true, false});
  flush();
  listener->clear();
  midi->openInput("");
  EXPECT_EQ(midi->inputPorts().size(), 2u);
  pads->send({0xB0, 1, 2}, 1);
  const std::string t = GetParam() ? " t1" : "";
  EXPECT_EQ(received(), std::vector<std::string>{"controller 1 2 ch0 port7" + t});
  midi->closeAllInputs();
  EXPECT_TRUE(midi->inputPorts().empty());

  // 0: one port per source, all kept under 0; the tables show the last.
  listener->clear();
  midi->openInput(MIDIUniqueID{0});
  EXPECT_EQ(cmt::portsOf(midi->client()).size(), 2u);
  EXPECT_EQ(midi->inputPorts().size(), 1u);
  EXPECT_EQ(midi->endpoints(), (std::map<MIDIUniqueID, MIDIEndpointRef>{{0, pads->source()}}));
  keys->send({0xB0, 3, 4}, 1);
  pads->send({0xB0, 5, 6}, 1);
  EXPECT_EQ(received(), (std::vector<std::string>{"controller 3 4 ch0 port0" + t,
                                                  "controller 5 6 ch0 port0" + t}));
  midi->closeInput();
  EXPECT_TRUE(midi->inputPorts().empty());
  EXPECT_TRUE(cmt::portsOf(midi->client()).empty());
}

TEST_F(MIDIWorld, UniversalPacketsAreDecodedWordByWord) {
  auto keys = SimulatedDevice::plugIn(DeviceDescription{"Keys", "", "", 42, {}, true, false});
  flush();
  auto midi = MIDI::create();
  auto listener = std::make_shared<RecordingListener>();
  midi->addListener(listener);
  midi->openInput("Keys");
  LogCapture capture;
  keys->sendEventList(cm::kMIDIProtocol_1_0,
                      {{1, {0x20B00740, 0x40903C40, 0x12345678, 0x20C20500, 0x10F80000}},
                       {2, {0x30027E7F, 0x00000000}},
                       {3, {0x30160102, 0x03040506, 0x30260708, 0x090A0B0C, 0x30310D00, 0}},
                       {4, {0x30210102, 0x00000000}},  // a continuation without a start
                       {5, {0x30070102, 0x03040506}},  // seven bytes claimed in a SysEx7
                       {6, {0x60000000, 0xB0000000, 1, 2, 0xD0000000, 1, 2, 3}},
                       {7, {0x30160102}},                // its second word is missing
                       {8, {0x20C30600, 0x40903C40}}});  // a 64-bit message cut short
  flush();
  EXPECT_EQ(listener->calls(), (std::vector<std::string>{
                                   "controller 7 64 ch0 port42 t1",
                                   "program 5 ch2 port42 t1",
                                   "system 248 0 0 port42 t1",  // the whole packet
                                   "system 240 126 127 247 port42 t2",
                                   "system 240 1 2 3 4 5 6 7 8 9 10 11 12 13 247 port42 t3",
                                   "program 6 ch3 port42 t8",
                               }));
  EXPECT_EQ(midi->incomigUMPSysExMessage().size(), 15u);
  EXPECT_EQ(logTexts(capture),
            (std::vector<std::string>{
                "Got unsupported 64 bit UMP message of type: "
                "Optional(VoradEri.MIDI.UMPMessageType.MIDI2ChannelVoice64bit)",
                "UMP SYSEX - Got complete SysEx message in one UMP packet",
                "UMP SYSEX - Start receiving UMP SysEx messages",
                "UMP SYSEX - Continue receiving UMP SysEx messages",
                "UMP SYSEX - End of UMP SysEx messages",
                "UMP SYSEX - Continue receiving UMP SysEx messages",
                "UMP SYSEX - Dropped a SysEx7 continuation without a start",
                "UMP SYSEX - Dropped SysEx7 message with 7 data bytes",
                "Got unsupported 32 bit UMP message of type: "
                "Optional(VoradEri.MIDI.UMPMessageType.Reserved32bit_1)",
                "Got unsupported 96 bit UMP message of type: "
                "Optional(VoradEri.MIDI.UMPMessageType.Reserved96bit_6)",
                "Got unsupported 128 bit UMP message of type "
                "Optional(VoradEri.MIDI.UMPMessageType.Reserved128bit_8)",
                "Dropped UMP message of type: "
                "Optional(VoradEri.MIDI.UMPMessageType.DataAndSysEx64bit) cut short by the end "
                "of its packet",
                "Got unsupported 64 bit UMP message of type: "
                "Optional(VoradEri.MIDI.UMPMessageType.MIDI2ChannelVoice64bit)",
            }));

  capture.clear();
  keys->sendEventList(cm::kMIDIProtocol_2_0, {{9, {0x40903C40, 0x12345678}}});
  flush();
  EXPECT_EQ(logTexts(capture),
            std::vector<std::string>{"Got unsupported MIDI 2.0 MIDIEventList, skipping"});
  EXPECT_EQ(logLines(capture)[0].function, "openInput(uid:)");
  EXPECT_EQ(listener->calls().size(), 6u);
}

TEST_F(MIDIWorld, DispatchCallsTheOperationOfTheStatusOnEveryListener) {
  auto midi = MIDI::create();
  auto a = std::make_shared<RecordingListener>();
  auto b = std::make_shared<RecordingListener>();
  LogCapture capture;
  midi->handleMIDIMessage(MIDIEvent(), 1);  // no listener: nothing at all
  EXPECT_TRUE(capture.entries().empty());
  midi->addListener(a);
  midi->addListener(b);
  midi->addListener(a);
  midi->handleMIDIMessage(MIDIEvent({0xB0, 0x07, 0x40}, 9), 42);
  EXPECT_EQ(a->calls(), (std::vector<std::string>{"controller 7 64 ch0 port42 t9",
                                                  "controller 7 64 ch0 port42 t9"}));
  EXPECT_EQ(b->calls().size(), 1u);

  midi->removeListener(a);
  EXPECT_EQ(midi->listeners().size(), 1u);
  MIDIEvent shortEvent;
  shortEvent.data = {0x90, 0x3C};  // as a transformer may leave it
  midi->handleMIDIMessage(shortEvent, 1);
  shortEvent.data = {0xF4};
  midi->handleMIDIMessage(shortEvent, 1);
  midi->handleMIDIMessage(MIDIEvent(), 1);
  EXPECT_EQ(b->calls().back(), "noteOn 60 0 ch0 port1");
  EXPECT_EQ(logTexts(capture),
            (std::vector<std::string>(2, "No usable status detected in handleMIDIMessage")));
  midi->clearListeners();
  EXPECT_TRUE(midi->listeners().empty());
}

TEST_F(MIDIWorld, TheObjectMakesItsClientAndPassesNotificationsOn) {
  LogCapture capture;
  auto midi = MIDI::create();
  EXPECT_EQ(logTexts(capture), std::vector<std::string>{"Initializing MIDI"});
  EXPECT_EQ(logLines(capture)[0].function, "init()");
  EXPECT_EQ(cmt::clientNames(), (std::vector<std::string>{"VoradEri", "VoradEri"}));
  EXPECT_EQ(midi->virtualInputs(), std::vector<MIDIEndpointRef>{0});
  EXPECT_EQ(midi->virtualOutputs(), std::vector<MIDIEndpointRef>{0});

  auto a = std::make_shared<RecordingListener>();
  auto b = std::make_shared<RecordingListener>();
  midi->addListener(a);
  midi->addListener(b);
  auto keys = SimulatedDevice::plugIn("Keys");
  cm::MIDIObjectSetStringProperty(keys->source(), cm::kMIDIPropertyModel, "K1");
  flush();
  EXPECT_EQ(a->calls(), (std::vector<std::string>{"notification 2 24", "notification 2 24", "setup",
                                                  "property model"}));
  EXPECT_EQ(b->calls(), a->calls());
  EXPECT_TRUE(a->allOnMIDIThread());

  capture.clear();
  cmt::injectFailure("MIDIClientCreateWithBlock", -10839);
  auto broken = MIDI::create();
  EXPECT_EQ(broken->client(), 0u);
  EXPECT_EQ(logTexts(capture),
            (std::vector<std::string>{"Initializing MIDI", "Error creating MIDI client: -10839"}));
  EXPECT_EQ(logLines(capture)[1].level, platform::log::Level::error);
  EXPECT_EQ(broken->virtualInputs(), std::vector<MIDIEndpointRef>{0});
}
