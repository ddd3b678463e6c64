/*
 * Checks the life of virtual ports, from naming and numbering through traffic to disposal, against
 * the simulated MIDI server. Each fixture test drives its own MIDI object, and often a second one
 * that stands for another program, since an object doesn't list its own ports. Failures are
 * injected into single platform calls, and the results are read from the port lists, the log text
 * and the server's call counts. Events and notifications arrive on the MIDI thread, so the tests
 * flush before they read a listener, and clear it first where setup may have left lines behind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MIDITestSupport.h"
#include "VoradEri/MIDI/Int32ArraysEqual.h"

using namespace VoradEri;
using namespace miditest;
using platform::coremidi::DeviceDescription;
using platform::coremidi::Packet;
using platform::coremidi::PacketListBuffer;
using platform::coremidi::SimulatedDevice;
using platform::log::LogCapture;
namespace cm = platform::coremidi;
namespace cmt = platform::coremidi::testing;

namespace {

// A MIDI object with a recording listener.
class MIDIVirtualPorts : public MIDIWorld {
 protected:
  // The base SetUp must run first: it resets the server, which would otherwise happen under the
  // object created here.
  void SetUp() override {
    MIDIWorld::SetUp();
    midi = MIDI::create();
    midi->addListener(listener);
  }

  // Flushes first, so that events already sent have reached the listener before its list is
  // copied.
  std::vector<std::string> received() {
    flush();
    return listener->calls();
  }

  std::shared_ptr<MIDI> midi;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

using UIDs = std::vector<MIDIUniqueID>;
using Names = std::vector<std::string>;

}  // namespace

TEST_F(MIDIVirtualPorts, DefaultsNameAndNumberThePortsAndNeverRepeatAnIdentifier) {
  // Given lists are indexed by the port's place; the rest take defaults.
  auto other = MIDI::create();
  // Default names count only the ports that need one, so the second port is "VoradEri Input 1"
  // although it stands at place 1 behind "N". The third is the first without a given identifier
  // and gets 2000000.
  other->createVirtualInputPorts(3, UIDs{5, 6}, Names{"N"});
  EXPECT_EQ(other->virtualInputUIDs(), (UIDs{5, 6, 2000000}));
  EXPECT_EQ(other->virtualInputNames(), (Names{"N", "VoradEri Input 1", "VoradEri Input 2"}));
  other->destroyVirtualInputPorts();  // frees the identifiers

  LogCapture capture;
  midi->createVirtualPorts(2);
  EXPECT_EQ(logTexts(capture),
            std::vector<std::string>{"Creating 2 virtual input and output ports"});
  EXPECT_EQ(midi->virtualInputNames(), (Names{"VoradEri Input 1", "VoradEri Input 2"}));
  // Inputs take the even identifiers from 2000000 and outputs the odd ones from 2000001, so ports
  // made in pairs don't collide.
  EXPECT_EQ(midi->virtualInputUIDs(), (UIDs{2000000, 2000002}));
  EXPECT_EQ(midi->virtualOutputNames(), (Names{"VoradEri Output 1", "VoradEri Output 2"}));
  EXPECT_EQ(midi->virtualOutputUIDs(), (UIDs{2000001, 2000003}));
  // Two ports and a closing 0: the reference list is one longer than the lists of names and
  // identifiers.
  ASSERT_EQ(midi->virtualInputs().size(), 3u);
  EXPECT_EQ(midi->virtualInputs().back(), 0u);
  // A virtual input is a destination to the rest of the system, because others send to it.
  EXPECT_EQ(cm::MIDIGetDestination(0), midi->virtualInputs()[0]);

  // A later call goes on from where the object stands.
  midi->createVirtualInputPorts(1, UIDs{}, Names{"a", "b"});
  // Two ports exist before the first of these calls, so its port has place 2, past the end of the
  // two names, and takes the defaults. The next has place 3 and picks the fourth entries, 33 and
  // "Named".
  midi->createVirtualInputPorts(1, UIDs{1, 2, 3, 33}, Names{"a", "b", "c", "Named"});
  EXPECT_EQ(midi->virtualInputNames(),
            (Names{"VoradEri Input 1", "VoradEri Input 2", "VoradEri Input 3", "Named"}));
  EXPECT_EQ(midi->virtualInputUIDs(), (UIDs{2000000, 2000002, 2000004, 33}));
  EXPECT_EQ(logTexts(capture).size(), 1u);  // no identifier was refused
}

TEST_F(MIDIVirtualPorts, BadCountsAndRefusalsAreLogged) {
  LogCapture capture;
  midi->createVirtualPorts(0);
  midi->createVirtualInputPorts(-1);
  midi->createVirtualOutputPorts(0);
  // Three calls give three lines: the combined call reports a bad count once, not once for inputs
  // and once for outputs.
  EXPECT_EQ(logTexts(capture),
            std::vector<std::string>(3, "Error: Number of port to create can't be less than one)"));
  EXPECT_EQ(logLines(capture)[1].function, "createVirtualInputPorts(count:uniqueIDs:names:)");
  EXPECT_EQ(midi->virtualInputs(), std::vector<MIDIEndpointRef>{0});
  EXPECT_TRUE(midi->virtualInputUIDs().empty());
  EXPECT_TRUE(midi->virtualOutputNames().empty());

  // A refused creation leaves its slot 0 and the next port goes on.
  capture.clear();
  // The failure hits one call only, so the first port is refused and the second is created. The
  // list becomes 0, the second port, 0, and the names skip the refused one, though it has used up
  // number 1.
  cmt::injectFailure("MIDISourceCreate", cm::kMIDIInvalidClient);
  midi->createVirtualOutputPorts(2);
  const auto outputs = midi->virtualOutputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0], 0u);
  EXPECT_NE(outputs[1], 0u);
  EXPECT_EQ(midi->virtualOutputNames(), Names{"VoradEri Output 2"});
  auto lines = logLines(capture);
  ASSERT_EQ(lines.size(), 2u);
  // The last line of the text is the endpoint reference, 0 here because none was made. The name of
  // the error code follows as a log entry of its own.
  EXPECT_EQ(lines[0].text, "Error -10830 Creating Virtual Output Port:\nVoradEri Output 1 --\n0");
  EXPECT_EQ(lines[0].level, platform::log::Level::error);
  EXPECT_EQ(lines[1].text, "kMIDIInvalidClient");

  // A refused identifier: the port keeps the platform's and says so.
  auto device =
      SimulatedDevice::plugIn(DeviceDescription{"Taken", "", "", 2000000, {}, true, false});
  capture.clear();
  midi->createVirtualInputPorts(1);
  const MIDIUniqueID actual = midi->virtualInputUIDs().at(0);
  EXPECT_NE(actual, 2000000);
  lines = logLines(capture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "Error -10843 Setting Unique ID 2000000 of Virtual Input Port:\n"
            "VoradEri Input 1 --\nkeeps " +
                std::to_string(actual));
  EXPECT_EQ(lines[1].text, "kMIDIIDNotUnique");

  // Sends through a second object to show that events carry the identifier the port really has,
  // not the one that was refused.
  auto other = MIDI::create();
  other->openOutput("VoradEri Input 1");
  flush();
  listener->clear();
  other->sendControllerMessage(7, 64);
  EXPECT_EQ(received(),
            std::vector<std::string>{"controller 7 64 ch0 port" + std::to_string(actual)});
}

TEST_F(MIDIVirtualPorts, DestroyingDisposesTheRealPortsAndKeepsOnlyTheRefusedOnes) {
  midi->destroyVirtualPorts();
  // With no ports, the closing 0 in each list must not be passed to the platform.
  EXPECT_EQ(cmt::callCount("MIDIEndpointDispose"), 0);

  cmt::injectFailure("MIDIDestinationCreateWithBlock", cm::kMIDIInvalidClient);
  midi->createVirtualPorts(3);
  // Copied now, because destroying the ports rewrites the object's lists and the old references
  // are needed for the checks below.
  const auto inputs = midi->virtualInputs();  // [0, e2, e3, 0]
  const auto outputs = midi->virtualOutputs();
  cmt::clearCalls();
  // Only the first disposal is refused, so e2 survives and e3 goes. The list shrinks to e2 and the
  // closing 0, and the leading placeholder disappears too.
  cmt::injectFailure("MIDIEndpointDispose", cm::kMIDINotPermitted);
  LogCapture capture;
  midi->destroyVirtualInputPorts();
  EXPECT_EQ(cmt::callCount("MIDIEndpointDispose"), 2);  // never the placeholders
  EXPECT_EQ(midi->virtualInputs(), (std::vector<MIDIEndpointRef>{inputs[1], 0}));
  EXPECT_TRUE(cmt::objectExists(inputs[1]));
  EXPECT_FALSE(cmt::objectExists(inputs[2]));
  const auto lines = logLines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Error -10844 Destroying Virtual Input Port:\nVoradEri Input 2 --\n" +
                               std::to_string(inputs[1]));
  EXPECT_EQ(lines[0].function, "destroyVirtualInputPorts()");

  // With no failure pending, a second attempt disposes of the input that was kept, along with the
  // three outputs.
  midi->destroyVirtualPorts();
  EXPECT_EQ(midi->virtualInputs(), std::vector<MIDIEndpointRef>{0});
  EXPECT_EQ(midi->virtualOutputs(), std::vector<MIDIEndpointRef>{0});
  for (MIDIEndpointRef e : outputs) EXPECT_FALSE(e != 0 && cmt::objectExists(e));
  EXPECT_EQ(cm::MIDIGetNumberOfDestinations() + cm::MIDIGetNumberOfSources(), 0u);
}

TEST_F(MIDIVirtualPorts, AVirtualInputHandsEveryEventStraightToTheListeners) {
  midi->createVirtualInputPorts(1, UIDs{77});
  // Transformers belong to the input ports' road, not to this one.
  class DropAll : public MIDITransformer {
   public:
    std::vector<MIDIEvent> transform(std::vector<MIDIEvent>) override { return {}; }
  };
  // If this transformer were applied, not one event would reach the listener and the expectation
  // below would fail.
  midi->addTransformer(std::make_shared<DropAll>());

  cm::MIDIClientRef client = 0;
  cm::MIDIPortRef port = 0;
  cm::MIDIClientCreateWithBlock("sender", &client, nullptr);
  cm::MIDIOutputPortCreate(client, "out", &port);
  // The second packet holds two messages, a controller change and the single byte 0xF8, so three
  // packets must yield four calls. In 0xC1 the low half is the channel, hence "ch1".
  PacketListBuffer list(
      {{1, {0x90, 0x3C, 0x40}}, {2, {0xB0, 0x07, 0x40, 0xF8}}, {3, {0xC1, 0x05}}});
  flush();
  listener->clear();
  LogCapture capture;
  ASSERT_EQ(cm::MIDISend(port, midi->virtualInputs()[0], list.list()), cm::noErr);
  // Only the system message carries its packet's time, t2; the channel messages arrive without
  // one.
  EXPECT_EQ(received(),
            (std::vector<std::string>{"noteOn 60 64 ch0 port77", "controller 7 64 ch0 port77",
                                      "system 248 port77 t2", "program 5 ch1 port77"}));
  EXPECT_TRUE(listener->allOnMIDIThread());
  EXPECT_TRUE(capture.entries().empty());

  // A destroyed input hears nothing more.
  listener->clear();
  // Saved before the ports are destroyed, since afterwards the object's list no longer holds it.
  const MIDIEndpointRef input = midi->virtualInputs()[0];
  midi->destroyVirtualInputPorts();
  EXPECT_NE(cm::MIDISend(port, input, list.list()), cm::noErr);
  flush();
  // Counts only lines from port 77, because removing the port can itself cause setup or
  // notification lines.
  EXPECT_EQ(
      std::ranges::count_if(listener->calls(),
                            [](const auto& call) { return call.find("port77") != call.npos; }),
      0);
}

TEST_F(MIDIVirtualPorts, TheObjectsOwnVirtualPortsAreNotAmongItsInputsAndOutputs) {
  midi->createVirtualPorts(1);
  EXPECT_TRUE(midi->inputNames().empty());
  EXPECT_TRUE(midi->outputNames().empty());
  auto other = MIDI::create();
  // The roles swap for another object: this one's virtual output is a source, so the other lists
  // it as an input, with the odd identifier.
  EXPECT_EQ(other->inputNames(), Names{"VoradEri Output 1"});
  EXPECT_EQ(other->outputNames(), Names{"VoradEri Input 1"});
  EXPECT_EQ(other->inputUIDs(), UIDs{2000001});
  EXPECT_EQ(other->outputUIDs(), UIDs{2000000});
}

TEST_F(MIDIVirtualPorts, VirtualOutputsEmitOnlyWhenTheObjectHasSome) {
  auto other = MIDI::create();
  auto heard = std::make_shared<RecordingListener>();
  other->addListener(heard);
  auto device = SimulatedDevice::plugIn(DeviceDescription{"Out", "", "", 9, {}, true, false});
  other->openInput("");
  // A real source, so the send below isn't ignored merely for want of a valid reference.
  const std::vector<MIDIEndpointRef> deviceSource{device->source()};

  // Without virtual outputs the given references are ignored.
  midi->sendMessage({0xF8}, 0, std::vector<MIDIUniqueID>{}, deviceSource);
  EXPECT_EQ(cmt::callCount("MIDIReceived"), 0);

  midi->createVirtualOutputPorts(1);
  // Leaves the virtual output as the only open input, so what is heard can only have come through
  // it.
  other->closeAllInputs();
  other->openInput("VoradEri Output 1");
  flush();
  heard->clear();
  // Only 0xFA, 250 in decimal, names a virtual output. The 0xFC message comes with an empty list
  // and so must not be heard, even though the object now has an output.
  midi->sendMessage({0xFA}, 0, std::vector<MIDIUniqueID>{}, midi->virtualOutputs());
  midi->sendMessage({0xFC}, 0, std::nullopt, std::vector<MIDIEndpointRef>{});
  flush();
  // A whole universal packet: the one status byte and its two unused bytes.
  EXPECT_EQ(heard->calls(), std::vector<std::string>{"system 250 0 0 port2000001 t0"});
}

// The two sides may differ in signedness: -1 equals 0xFFFFFFFF because both are the same 32 bits.
// Length and order count, so {0} differs from {0, 0} and {1, 2} from {2, 1}, while two empty lists
// are equal.
TEST(Int32ArraysEqual, ComparesEntryByEntry) {
  struct Case {
    std::vector<int32_t> a;
    std::vector<uint32_t> b;
    bool equal;
  };
  const std::vector<Case> cases{
      {{0}, {0}, true},       {{0}, {0, 0}, false},    {{}, {}, true},
      {{1, 2}, {1, 2}, true}, {{1, 2}, {2, 1}, false}, {{-1}, {0xFFFFFFFF}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(int32ArraysEqual(c.a, c.b), c.equal);
  // Here both arguments are the same unsigned vector, so the function must also accept two lists
  // of one type.
  const std::vector<uint32_t> same{4, 5};
  EXPECT_TRUE(int32ArraysEqual(same, same));
}
