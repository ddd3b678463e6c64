#include <gtest/gtest.h>

#include "MIDITestSupport.h"

using namespace VoradEri;
using namespace miditest;
using platform::coremidi::DeviceDescription;
using platform::coremidi::SimulatedDevice;
namespace cm = platform::coremidi;

namespace {

// Two MIDI objects, as two programs would hold them, each with its listener.
class MIDILoopback : public MIDIWorld, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MIDIWorld::SetUp();
    if (!GetParam()) cm::setOperatingSystemVersion({10, 15, 0});
    a = MIDI::create();
    b = MIDI::create();
    a->addListener(heardByA);
    b->addListener(heardByB);
  }

  // Only the messages, from the moment the test says.
  void startListening() {
    flush();
    heardByA->clear();
    heardByB->clear();
  }

  std::shared_ptr<MIDI> a;
  std::shared_ptr<MIDI> b;
  std::shared_ptr<RecordingListener> heardByA = std::make_shared<RecordingListener>();
  std::shared_ptr<RecordingListener> heardByB = std::make_shared<RecordingListener>();
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothInputKinds, MIDILoopback, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "EventLists" : "PacketLists";
                         });

TEST_P(MIDILoopback, TwoObjectsTalkThroughTheVirtualPortsOfOne) {
  a->createVirtualPorts(1, std::vector<MIDIUniqueID>{500}, std::vector<MIDIUniqueID>{501},
                        std::vector<std::string>{"A in"}, std::vector<std::string>{"A out"});
  b->openInput("A out");
  b->openOutput("A in");
  ASSERT_EQ(b->endpoints().size(), 2u);
  startListening();

  b->sendNoteOnMessage(60, 100, 1, std::vector<MIDIUniqueID>{500});
  b->sendMessage({0xF0, 0x7D, 0x01, 0xF7}, 0, std::vector<MIDIUniqueID>{500});
  flush();
  EXPECT_EQ(heardByA->calls(), (std::vector<std::string>{"noteOn 60 100 ch1 port500",
                                                         "system 240 125 1 247 port500 t0"}));

  a->sendControllerMessage(7, 64, 2, std::vector<MIDIUniqueID>{}, a->virtualOutputs());
  a->sendMessageWithTime({0xF8}, 42, std::vector<MIDIUniqueID>{}, a->virtualOutputs());
  flush();
  const std::string t =
      GetParam() ? " t0" : "";  // byte streams carry no stamp for channel messages
  const std::string rest = GetParam() ? " 0 0" : "";  // a universal packet is kept whole
  EXPECT_EQ(heardByB->calls(), (std::vector<std::string>{"controller 7 64 ch2 port501" + t,
                                                         "system 248" + rest + " port501 t42"}));
  EXPECT_TRUE(heardByA->allOnMIDIThread());
  EXPECT_TRUE(heardByB->allOnMIDIThread());
}

TEST_P(MIDILoopback, TwoObjectsTalkThroughLoopbackCables) {
  DeviceDescription aToB{"A to B", "", "", 11, 12, true, true, true};
  DeviceDescription bToA{"B to A", "", "", 21, 22, true, true, true};
  auto cableAB = SimulatedDevice::plugIn(aToB);
  auto cableBA = SimulatedDevice::plugIn(bToA);
  a->openOutput("A to B");
  a->openInput("B to A");
  b->openOutput("B to A");
  b->openInput("A to B");
  startListening();

  // Each sends to its cable's destination only: its endpoint table also
  // holds the source of its input.
  const std::vector<MIDIUniqueID> toB{12}, toA{22};
  a->sendNoteOnMessage(64, 90, 0, toB);
  b->sendPitchBendMessage(8192, 3, toA);
  b->sendMessage({0xF0, 0x01, 0x02, 0xF7}, 0, toA);
  flush();
  auto stamped = [&](const std::string& line) {
    // Cables stamp what was sent "now" with the time it went through.
    return line.substr(0, line.find(" t"));
  };
  ASSERT_EQ(heardByB->calls().size(), 1u);
  EXPECT_EQ(stamped(heardByB->calls()[0]), "noteOn 64 90 ch0 port11");
  ASSERT_EQ(heardByA->calls().size(), 2u);
  EXPECT_EQ(stamped(heardByA->calls()[0]), "pitchWheel 8192 ch3 port21");
  EXPECT_EQ(stamped(heardByA->calls()[1]), "system 240 1 2 247 port21");
  // What went through each cable can be read back.
  EXPECT_EQ(cableAB->receivedBytes(), (MIDIBytes{0x90, 64, 90}));
  EXPECT_EQ(cableBA->receivedBytes(), (MIDIBytes{0xE3, 0x00, 0x40, 0xF0, 0x01, 0x02, 0xF7}));
}
