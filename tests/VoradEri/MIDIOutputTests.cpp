/*
 * These tests drive a MIDI object's sending side against simulated instruments and check what the
 * instruments received, what was logged and which platform calls were made. Opening an output
 * records the destination in an endpoint table keyed by unique identifier, and one output port
 * serves all the entries. A send goes to every entry of that table, or only to the identifiers it
 * is given. Closing removes an entry, and the port is disposed once the table is empty. Inputs
 * write to the same table, so several tests mix the two sides.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "MIDITestSupport.h"

using namespace VoradEri;
using namespace miditest;
using platform::coremidi::DeviceDescription;
using platform::coremidi::Packet;
using platform::coremidi::SimulatedDevice;
using platform::log::LogCapture;
namespace cm = platform::coremidi;
namespace cmt = platform::coremidi::testing;

namespace {

// Two simulated instruments, "Synth" (destination 71) and "Drums" (72), and
// a MIDI object to send to them.
class MIDIOutput : public MIDIWorld {
 protected:
  void SetUp() override {
    MIDIWorld::SetUp();
    // The fourth value is the source's identifier and the fifth the destination's. The two flags
    // follow the same order, so this device has a destination and no source.
    synth = SimulatedDevice::plugIn(DeviceDescription{"Synth", "", "", {}, 71, false, true});
    drums = SimulatedDevice::plugIn(DeviceDescription{"Drums", "", "", {}, 72, false, true});
    midi = MIDI::create();
    flush();
    // Setting up makes platform calls of its own. Clearing the record last lets a test count only
    // the calls that its own body causes.
    cmt::clearCalls();
  }

  std::shared_ptr<SimulatedDevice> synth;
  std::shared_ptr<SimulatedDevice> drums;
  std::shared_ptr<MIDI> midi;
};

}  // namespace

TEST_F(MIDIOutput, OpeningRecordsDestinationsUnderTheirOwnIdentifiersThroughOnePort) {
  EXPECT_EQ(midi->outputNames(), (std::vector<std::string>{"Synth", "Drums"}));
  EXPECT_EQ(midi->outputUIDs(), (std::vector<MIDIUniqueID>{71, 72}));
  EXPECT_EQ(midi->outputName(72), "Drums");
  // Look-ups that find nothing answer with a placeholder instead of failing: "Unknown" for a name,
  // and 0 for an index past the end, such as 2 with two destinations.
  EXPECT_EQ(midi->outputName(5), "Unknown");
  EXPECT_EQ(midi->outputUID(1), 72);
  EXPECT_EQ(midi->outputUID(2), 0);
  EXPECT_EQ(midi->outputPortName(), "MIDI Out Port");

  // The table is keyed by identifier, so opening 71 twice leaves one entry. The first open creates
  // the port and the later ones reuse it, which is why the call count below is 1 and not 2.
  midi->openOutput(MIDIUniqueID{71});
  midi->openOutput(MIDIUniqueID{71});
  midi->openOutput(MIDIUniqueID{99});  // unknown: nothing recorded
  EXPECT_EQ(cmt::callCount("MIDIOutputPortCreate"), 1);
  const auto calls = cmt::calls();
  EXPECT_NE(
      std::ranges::find(calls, cmt::Call{"MIDIOutputPortCreate", midi->client(), "MIDI Out Port"}),
      calls.end());
  EXPECT_EQ(midi->endpoints(),
            (std::map<MIDIUniqueID, MIDIEndpointRef>{{71, synth->destination()}}));

  midi->openOutputAtIndex(2);  // past the end
  EXPECT_EQ(midi->endpoints().size(), 1u);
  midi->openOutput("Nobody");  // an unknown name opens every destination
  EXPECT_EQ(midi->endpoints(), (std::map<MIDIUniqueID, MIDIEndpointRef>{
                                   {71, synth->destination()}, {72, drums->destination()}}));
  // Clearing empties the table, and opening by index afterwards fills it again with just the
  // chosen destination. Index 1 is "Drums" because indexes count all outputs from 0, whether open
  // or not.
  midi->clearEndpoints();
  EXPECT_TRUE(midi->endpoints().empty());
  midi->openOutputAtIndex(1);
  EXPECT_EQ(midi->endpoints(),
            (std::map<MIDIUniqueID, MIDIEndpointRef>{{72, drums->destination()}}));
  // After all these opens and the clearing, the client still owns exactly one port, the one
  // outputPort() reports. A leaked port would show up here as a second element.
  EXPECT_EQ(cmt::portsOf(midi->client()), std::vector<MIDIPortRef>{midi->outputPort()});
}

TEST_F(MIDIOutput, WhatIsSentReachesTheChosenDestinations) {
  midi->openOutput();
  struct Case {
    const char* what;
    std::function<void()> send;
    std::vector<Packet> synth;
    std::vector<Packet> drums;
  };
  // Sends that pass this list must leave "Drums" silent although it is open. The first case passes
  // no list and so reaches both.
  const std::vector<MIDIUniqueID> toSynth{71};
  // The channel fills the low four bits of the status byte: a note on for channel 2 is 0x90 + 2 =
  // 0x92, followed by 60 = 0x3C and 100 = 0x64. A pitch bend is split into seven-bit halves, low
  // half first: 8192 is 64 * 128 + 0, giving 0x00 0x40, and the maximum 0x3FFF gives 0x7F 0x7F.
  const std::vector<Case> cases{
      {"note on",
       [&] { midi->sendNoteOnMessage(60, 100, 2); },
       {{0, {0x92, 0x3C, 0x64}}},
       {{0, {0x92, 0x3C, 0x64}}}},
      {"note off to one",
       [&] { midi->sendNoteOffMessage(60, 0, 15, toSynth); },
       {{0, {0x8F, 0x3C, 0x00}}},
       {}},
      {"controller",
       [&] { midi->sendControllerMessage(7, 0xFF, 1, toSynth); },
       {{0, {0xB1, 0x07, 0xFF}}},
       {}},  // data bytes go as given
      {"pitch bend",
       [&] { midi->sendPitchBendMessage(8192, 0, toSynth); },
       {{0, {0xE0, 0x00, 0x40}}},
       {}},
      {"pitch bend extremes",
       [&] { midi->sendPitchBendMessage(0x3FFF, 3, toSynth); },
       {{0, {0xE3, 0x7F, 0x7F}}},
       {}},
      {"event without its time stamp",
       [&] {
         // The event carries the stamp 999, yet the packet is expected at time 0, because only the
         // event's bytes are passed on. A caller who needs a time must use the offset or one of
         // the timed sends.
         midi->sendEvent(MIDIEvent({0xC0, 0x05}, 999), toSynth);
       },
       {{0, {0xC0, 0x05}}},
       {}},
      {"offset", [&] { midi->sendMessage({0xF8}, 77, toSynth); }, {{77, {0xF8}}}, {}},
      {"at a time",
       [&] { midi->sendNoteOnMessageWithTime(1, 2, 0, 1234, toSynth); },
       {{1234, {0x90, 0x01, 0x02}}},
       {}},
      {"off at a time",
       [&] { midi->sendNoteOffMessageWithTime(1, 2, 0, 5, toSynth); },
       {{5, {0x80, 0x01, 0x02}}},
       {}},
      {"unknown and empty lists",
       [&] {
         // An identifier that is not in the table is skipped without a log line.
         midi->sendMessage({0xF8}, 0, std::vector<MIDIUniqueID>{5});
         // An empty list means no targets at all, which differs from leaving the list out.
         midi->sendMessage({0xF8}, 0, std::vector<MIDIUniqueID>{});
       },
       {},
       {}},
      {"empty message", [&] { midi->sendMessage({}, 0, toSynth); }, {{0, {}}}, {}},
  };
  // Both instruments are emptied before each case so that a packet from one case cannot satisfy
  // the next. The empty log is part of the expectation, also for the unknown identifier and the
  // empty message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    synth->clearReceived();
    drums->clearReceived();
    LogCapture capture;
    c.send();
    EXPECT_EQ(synth->received(), c.synth);
    EXPECT_EQ(drums->received(), c.drums);
    EXPECT_TRUE(capture.entries().empty());
  }
}

TEST_F(MIDIOutput, MessagesAreSizedToTheirBuffer) {
  midi->openOutput(MIDIUniqueID{71});
  LogCapture capture;
  // A packet list needs 14 bytes besides the data: 4 for the packet count, 8 for the time stamp
  // and 2 for the length. So 65522 bytes fill the 65536-byte buffer exactly, and 65523 would need
  // 65537.
  midi->sendMessage(MIDIBytes(65522, 0x01));
  EXPECT_EQ(synth->receivedBytes().size(), 65522u);
  midi->sendMessage(MIDIBytes(65523, 0x01));
  // Still one packet: the message that is too long is dropped whole, not cut to size.
  EXPECT_EQ(synth->received().size(), 1u);
  ASSERT_EQ(logLines(capture).size(), 1u);
  EXPECT_EQ(logLines(capture)[0].text,
            "error sending midi : data array is too large, requires a buffer larger than 65536");
  EXPECT_EQ(logLines(capture)[0].function,
            "sendMessage(_:offset:endpointsUIDs:virtualOutputPorts:)");
  EXPECT_EQ(logLines(capture)[0].level, platform::log::Level::error);

  // A timed message takes as much as one packet holds; beyond that nothing is sent.
  capture.clear();
  synth->clearReceived();
  // 300 bytes is more than the 256 that the platform's packet structure declares, so this checks
  // that the data is not limited to that. The packet's length field has 16 bits, which makes 65535
  // the longest message and 65536 the first to fail.
  midi->sendMessageWithTime(MIDIBytes(300, 0x02), 9);
  midi->sendMessageWithTime(MIDIBytes(65535, 0x02), 9);
  midi->sendMessageWithTime(MIDIBytes(65536, 0x02), 9);
  ASSERT_EQ(synth->received().size(), 2u);
  EXPECT_EQ(synth->received()[0], (Packet{9, MIDIBytes(300, 0x02)}));
  EXPECT_EQ(synth->received()[1].bytes.size(), 65535u);
  ASSERT_EQ(logLines(capture).size(), 1u);
  EXPECT_EQ(logLines(capture)[0].text, "error sending midi: Failed to add packet to packet list.");
  EXPECT_EQ(logLines(capture)[0].function,
            "sendMessageWithTime(_:time:endpointsUIDs:virtualOutputPorts:)");
}

TEST_F(MIDIOutput, ClosingTheLastEntryDisposesAndForgetsThePort) {
  midi->openOutput();
  // The number is kept now because outputPort() answers 0 once the port has been disposed.
  const MIDIPortRef port = midi->outputPort();
  LogCapture capture;
  // Closing by name ends in the close by identifier, as the logged function name shows. An unknown
  // name logs nothing, while the unknown identifier 123 still logs the "Closing" line with
  // 'Unknown' but removes no entry.
  midi->closeOutput("Synth");
  midi->closeOutput("Nobody");  // does nothing
  midi->closeOutput(MIDIUniqueID{123});
  // "Drums" is still in the table, so the port has to survive.
  EXPECT_TRUE(cmt::objectExists(port));
  // "Drums" keeps index 1 after "Synth" was closed, since the index runs over the outputs present
  // and not over the open ones. This close empties the table and so takes the port with it.
  midi->closeOutputAtIndex(1);
  EXPECT_EQ(logTexts(capture), (std::vector<std::string>{
                                   "Closing MIDI Output 'Synth'",
                                   "Disconnected Synth and removed it from endpoints",
                                   "Closing MIDI Output 'Unknown'",
                                   "Closing MIDI Output 'Drums'",
                                   "Disconnected Drums and removed it from endpoints",
                                   "Disposed MIDI Output port",
                               }));
  EXPECT_EQ(logLines(capture)[0].function, "closeOutput(uid:)");
  EXPECT_FALSE(cmt::objectExists(port));
  EXPECT_EQ(midi->outputPort(), 0u);

  // Reopening makes a new port, through which sending works again.
  midi->openOutput(MIDIUniqueID{71});
  EXPECT_NE(midi->outputPort(), 0u);
  // With no channel and no list given, the message goes out on channel 0, hence 0xB0, to each open
  // entry, here only "Synth".
  midi->sendControllerMessage(1, 2);
  EXPECT_EQ(synth->receivedBytes(), (MIDIBytes{0xB0, 1, 2}));
}

TEST_F(MIDIOutput, FailuresAreLoggedAndTheOtherTargetsStillServed) {
  // The injected failure is used up by one call, so the second openOutput() below succeeds. Two
  // destinations are opened but one line is logged: without a port the open stops and records
  // neither of them.
  cmt::injectFailure("MIDIOutputPortCreate", cm::kMIDIInvalidClient);
  LogCapture capture;
  midi->openOutput();
  EXPECT_EQ(logTexts(capture), std::vector<std::string>{"Unable to create MIDIOutputPort"});
  EXPECT_EQ(logLines(capture)[0].level, platform::log::Level::error);
  EXPECT_TRUE(midi->endpoints().empty());
  EXPECT_EQ(midi->outputPort(), 0u);

  midi->openOutput();
  capture.clear();
  cmt::injectFailure("MIDISend", cm::kMIDIMessageSendErr);
  midi->sendNoteOnMessage(1, 2);
  // One of the two sends fails and the other must still arrive. The sum is checked so that the
  // test does not depend on which destination is served first.
  EXPECT_EQ(synth->received().size() + drums->received().size(), 1u);
  EXPECT_EQ(logTexts(capture), std::vector<std::string>{"error sending midi: -10838"});

  // The port stays when it cannot be disposed.
  capture.clear();
  // Removing 72 empties the table and triggers the disposal, which fails. Its message comes after
  // the lines about the two entries, so only the last text is compared.
  cmt::injectFailure("MIDIPortDispose", cm::kMIDIInvalidPort);
  midi->closeOutput(MIDIUniqueID{71});
  midi->closeOutput(MIDIUniqueID{72});
  EXPECT_EQ(logTexts(capture).back(), "Error disposing  MIDI Output port: -10831");
  EXPECT_NE(midi->outputPort(), 0u);
}

TEST_F(MIDIOutput, AnOpenInputSharesTheEndpointTable) {
  // This device is the reverse of the fixture's two: a source with identifier 42 and no
  // destination.
  auto keys = SimulatedDevice::plugIn(DeviceDescription{"Keys", "", "", 42, {}, true, false});
  midi->openInput("Keys");
  midi->openOutput(MIDIUniqueID{71});
  LogCapture capture;
  // Without a list the send goes to every entry, the input's source too,
  // which the platform refuses.
  midi->sendNoteOnMessage(1, 2);
  EXPECT_EQ(synth->received().size(), 1u);
  EXPECT_EQ(logTexts(capture), std::vector<std::string>{"error sending midi: -10832"});
  // Closing the last output leaves the port to the input's entry.
  midi->closeOutput(MIDIUniqueID{71});
  // Entry 42 is still in the table, and the port is given up only when no entry is left.
  EXPECT_NE(midi->outputPort(), 0u);
  EXPECT_EQ(midi->endpoints().size(), 1u);
}

TEST_F(MIDIOutput, OutputsAreTheDestinationsLessTheObjectsOwnVirtualInputs) {
  // The object's virtual input stands first among the destinations and
  // shares its name with a device.
  cmt::resetServer();
  midi = MIDI::create();
  midi->createVirtualInputPorts(1, std::nullopt, std::vector<std::string>{"Synth"});
  synth = SimulatedDevice::plugIn(DeviceDescription{"Synth", "", "", {}, 71, false, true});
  // The full destination list has both entries named "Synth". The output list below leaves out the
  // object's own.
  EXPECT_EQ(midi->destinationNames(), (std::vector<std::string>{"Synth", "Synth"}));
  EXPECT_EQ(midi->outputNames(), std::vector<std::string>{"Synth"});
  EXPECT_EQ(midi->outputUIDs(), std::vector<MIDIUniqueID>{71});
  // Index 0 counts in the filtered list, so it means the device and not the virtual input that
  // stands first among all destinations. Opening by name must apply the same filter, or the table
  // would gain a second entry.
  midi->openOutputAtIndex(0);
  midi->openOutput("Synth");
  EXPECT_EQ(midi->endpoints(),
            (std::map<MIDIUniqueID, MIDIEndpointRef>{{71, synth->destination()}}));
  midi->sendNoteOnMessage(1, 2);
  EXPECT_EQ(synth->received().size(), 1u);
}

TEST_F(MIDIOutput, NamelessAndUnidentifiedDestinationsLeaveOnlyTheListOfWhatTheyLack) {
  auto nameless = SimulatedDevice::plugIn(DeviceDescription{"", "", "", {}, 73, false, true});
  auto unknown = SimulatedDevice::plugIn(DeviceDescription{"Mystery", "", "", {}, 74, false, true});
  // Setting the property to 0 leaves this destination without a usable identifier. The test stops
  // here if that fails, because the expectations below depend on it.
  ASSERT_EQ(
      cm::MIDIObjectSetIntegerProperty(unknown->destination(), cm::kMIDIPropertyUniqueID, 0),
      cm::noErr);
  // The name list skips the nameless destination and the identifier list skips the one with 0.
  // Both have three elements but do not line up: position 2 is "Mystery" in the first and 73 in
  // the second, so an index from one must not be used in the other.
  EXPECT_EQ(midi->outputNames(), (std::vector<std::string>{"Synth", "Drums", "Mystery"}));
  EXPECT_EQ(midi->outputUIDs(), (std::vector<MIDIUniqueID>{71, 72, 73}));
  EXPECT_EQ(midi->outputName(73), "Unknown");
  // Zero is not looked up as an identifier, so it does not find "Mystery", whose property is 0.
  EXPECT_EQ(midi->outputName(0), "Unknown");
  midi->openOutput();  // every destination with an identifier, under its own
  EXPECT_EQ(midi->endpoints(), (std::map<MIDIUniqueID, MIDIEndpointRef>{
                                   {71, synth->destination()},
                                   {72, drums->destination()},
                                   {73, nameless->destination()}}));
}

TEST_F(MIDIOutput, ClosingOutputZeroRemovesWhatTheInputsKeptUnderZero) {
  auto keys = SimulatedDevice::plugIn(DeviceDescription{"Keys", "", "", 42, {}, true, false});
  midi->openInput(MIDIUniqueID{0});
  midi->openOutput(MIDIUniqueID{71});
  midi->closeOutput(MIDIUniqueID{71});  // the input's entry keeps the port
  EXPECT_NE(midi->outputPort(), 0u);
  LogCapture capture;
  // The close works on the shared table and does not ask which side made the entry. No output has
  // identifier 0, hence the name 'Unknown', and since this was the last entry the port goes too.
  midi->closeOutput(MIDIUniqueID{0});
  EXPECT_EQ(logTexts(capture), (std::vector<std::string>{
                                   "Closing MIDI Output 'Unknown'",
                                   "Disconnected Unknown and removed it from endpoints",
                                   "Disposed MIDI Output port",
                               }));
  EXPECT_TRUE(midi->endpoints().empty());
  midi->closeInput();
}
