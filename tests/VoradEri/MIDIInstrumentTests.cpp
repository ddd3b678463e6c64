#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "MIDITestSupport.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/Nodes/Playback/MIDICallbackInstrument.h"
#include "VoradEri/Nodes/Playback/MIDIInstrument.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Threads.h"

using namespace VoradEri;
using namespace miditest;
namespace cm = platform::coremidi;
namespace cmt = platform::coremidi::testing;
namespace dispatch = platform::dispatch;

namespace {

// Writes down what reaches the operations subclasses give meaning to.
class RecordingInstrument : public MIDIInstrument {
 public:
  static std::shared_ptr<RecordingInstrument> make(std::optional<std::string> name) {
    std::shared_ptr<RecordingInstrument> instrument(new RecordingInstrument());
    instrument->setUp(std::move(name));
    return instrument;
  }
  void startNote(MIDINoteNumber n, MIDIVelocity v, MIDIChannel c,
                 std::optional<MIDITimeStamp> t) override {
    add("start " + std::to_string(n) + " " + std::to_string(v) + " ch" + std::to_string(c) +
        (t ? " t" : ""));
  }
  void stopNote(MIDINoteNumber n, MIDIChannel c, std::optional<MIDITimeStamp> t) override {
    add("stop " + std::to_string(n) + " ch" + std::to_string(c) + (t ? " t" : ""));
  }
  void programChange(MIDIByte p, MIDIChannel c, std::optional<MIDITimeStamp>) override {
    add("program " + std::to_string(p) + " ch" + std::to_string(c));
  }
  void receivedMIDIPitchWheel(MIDIWord v, MIDIChannel c, std::optional<MIDIUniqueID>,
                              std::optional<MIDITimeStamp>) override {
    add("pitch " + std::to_string(v) + " ch" + std::to_string(c));
  }
  void receivedMIDIControllerChange(MIDIByte n, MIDIByte v, MIDIChannel c,
                                    std::optional<MIDIUniqueID>,
                                    std::optional<MIDITimeStamp>) override {
    add("cc " + std::to_string(n) + " " + std::to_string(v) + " ch" + std::to_string(c));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return calls_;
  }
  bool allOnMain = true;

 private:
  RecordingInstrument() = default;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls_.push_back(std::move(call));
    allOnMain = allOnMain && dispatch::isMainThread();
  }
  std::mutex mutex;
  std::vector<std::string> calls_;
};

// A MIDI world with a sender client whose output port reaches the
// instruments' destinations.
class InstrumentWorld : public MIDIWorld {
 protected:
  void SetUp() override {
    MIDIWorld::SetUp();
    ASSERT_EQ(cm::MIDIClientCreateWithBlock("sender", &sender, nullptr), 0);
    ASSERT_EQ(cm::MIDIOutputPortCreate(sender, "out", &port), 0);
  }
  void TearDown() override {
    dispatch::drainMainQueue();
    MIDIWorld::TearDown();
  }
  void send(MIDIEndpointRef destination, const std::vector<cm::Packet>& packets) {
    cm::PacketListBuffer list(packets);
    ASSERT_EQ(cm::MIDISend(port, destination, list.list()), 0);
    flush();
  }
  static std::string nameOf(MIDIEndpointRef endpoint) {
    std::string name;
    cm::MIDIObjectGetStringProperty(endpoint, cm::kMIDIPropertyName, &name);
    return name;
  }
  static int32_t privateFlag(MIDIEndpointRef endpoint) {
    int32_t value = 0;
    cm::MIDIObjectGetIntegerProperty(endpoint, cm::kMIDIPropertyPrivate, &value);
    return value;
  }

  MIDIClientRef sender = 0;
  MIDIPortRef port = 0;
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(InstrumentWorld, TheDestinationIsNamedAndPrivate) {
  auto named = MIDIInstrument::make("Keys");
  auto unnamed = MIDIInstrument::make();
  EXPECT_EQ(nameOf(named->midiIn()), "Keys");
  EXPECT_EQ(named->name(), "Keys");
  EXPECT_EQ(unnamed->name(), pointerAddressString(unnamed.get()));
  EXPECT_EQ(nameOf(unnamed->midiIn()), unnamed->name());
  EXPECT_EQ(privateFlag(named->midiIn()), 1);
  EXPECT_EQ(privateFlag(unnamed->midiIn()), 1);
  EXPECT_TRUE(named->connections().empty());
  EXPECT_NE(named->avAudioNode(), nullptr);
}

TEST_F(InstrumentWorld, AFailedDestinationIsLoggedAndConstructionGoesOn) {
  platform::log::LogCapture capture;
  cmt::injectFailure("MIDIDestinationCreateWithBlock", cm::kMIDIInvalidClient);
  auto instrument = MIDIInstrument::make("Keys");
  EXPECT_EQ(instrument->midiIn(), 0u);
  EXPECT_EQ(logTexts(capture).size(), 1u);
}

TEST_F(InstrumentWorld, ThreeByteMessagesAtTheDestinationAreDispatchedOnTheMainThread) {
  auto instrument = RecordingInstrument::make("Keys");
  send(instrument->midiIn(), {{1, {0x93, 0x3C, 0x64}},
                              {2, {0x93, 0x3C, 0x00, 0xE1, 0x00, 0x40}},
                              {3, {0xC0, 0x05, 0xB2, 0x07, 0x64}}});
  send(instrument->midiIn(), {});
  EXPECT_TRUE(instrument->calls().empty());  // nothing before the main queue runs
  dispatch::drainMainQueue();
  EXPECT_EQ(instrument->calls(),
            (Calls{"start 60 100 ch3", "stop 60 ch3", "pitch 8192 ch1", "cc 7 100 ch2"}));
  EXPECT_TRUE(instrument->allOnMain);
  EXPECT_TRUE(instrument->mpeActiveNotes().empty());  // this road keeps no pairs
}

TEST_F(InstrumentWorld, DirectDispatchCoversEveryChannelKind) {
  auto instrument = RecordingInstrument::make("Keys");
  instrument->handleMIDI(0xC0, 5, 0);
  instrument->handleMIDI(0x8F, 61, 9);
  instrument->handleMIDI(0xF8, 1, 2);  // a system message
  instrument->handleMIDI(0x40, 1, 2);  // a data byte
  EXPECT_EQ(instrument->calls(), (Calls{"program 5 ch0", "stop 61 ch15"}));
}

TEST_F(InstrumentWorld, QueuedEventsOfAnInstrumentThatWentAwayStillRunOnALiveObject) {
  auto instrument = RecordingInstrument::make("Keys");
  const MIDIEndpointRef destination = instrument->midiIn();
  std::weak_ptr<RecordingInstrument> weak = instrument;
  send(destination, {{0, {0x90, 0x40, 0x40}}});
  instrument.reset();
  ASSERT_FALSE(weak.expired());  // the queued task holds it
  dispatch::drainMainQueue();
  EXPECT_TRUE(weak.expired());
  // Once gone, what reaches its destination is dropped.
  send(destination, {{0, {0x90, 0x40, 0x40}}});
  EXPECT_EQ(dispatch::drainMainQueue(), 0);
}

// Enabling MIDI again replaces the destination: the first one is gone and
// delivers nothing more.
TEST_F(InstrumentWorld, EnablingMIDIAgainDisposesTheFirstDestination) {
  auto instrument = RecordingInstrument::make("Keys");
  const MIDIEndpointRef first = instrument->midiIn();
  instrument->enableMIDI(MIDI::sharedInstance()->client(), "Again");
  EXPECT_NE(instrument->midiIn(), first);
  EXPECT_EQ(nameOf(instrument->midiIn()), "Again");
  cm::PacketListBuffer list({{0, {0x90, 0x40, 0x40}}});
  cm::MIDISend(port, first, list.list());
  flush();
  send(instrument->midiIn(), {{0, {0x90, 0x41, 0x40}}});
  dispatch::drainMainQueue();
  EXPECT_EQ(instrument->calls(), (Calls{"start 65 64 ch0"}));
}

TEST_F(InstrumentWorld, TheListenerRoadKeepsTheActivePairs) {
  auto instrument = RecordingInstrument::make("Keys");
  instrument->receivedMIDINoteOn(60, 90, 0, 5, 77);
  instrument->receivedMIDINoteOn(62, 0, 0, std::nullopt, std::nullopt);
  instrument->receivedMIDINoteOn(60, 10, 1, std::nullopt, std::nullopt);
  instrument->receivedMIDINoteOn(60, 20, 0, std::nullopt, std::nullopt);
  instrument->receivedMIDINoteOff(60, 0, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(instrument->mpeActiveNotes(), (std::vector<MIDINoteChannel>{{62, 0}, {60, 1}}));
  EXPECT_EQ(instrument->calls(), (Calls{"start 60 90 ch0", "stop 62 ch0", "start 60 10 ch1",
                                        "start 60 20 ch0", "stop 60 ch0"}));
}

TEST_F(InstrumentWorld, ListenerAndDestinationRoadsMayRunAtOnce) {
  // The pairs are shared by the MIDI thread and any reader.
  auto instrument = RecordingInstrument::make("Keys");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) (void)instrument->mpeActiveNotes();
  });
  for (int i = 0; i < 500; ++i) {
    instrument->receivedMIDINoteOn(static_cast<MIDINoteNumber>(i % 128), 1, 0, {}, {});
    instrument->receivedMIDINoteOff(static_cast<MIDINoteNumber>(i % 128), 0, 0, {}, {});
  }
  done = true;
  reader.join();
  EXPECT_TRUE(instrument->mpeActiveNotes().empty());
}

// --- the callback instrument ------------------------------------------------

namespace {

struct Message {
  int status, data1, data2;
  bool operator==(const Message&) const = default;
};

class CallbackWorld : public InstrumentWorld {
 protected:
  void SetUp() override {
    InstrumentWorld::SetUp();
    instrument =
        MIDICallbackInstrument::make("Callback", [this](MIDIByte s, MIDIByte a, MIDIByte b) {
          std::lock_guard lock(mutex);
          messages.push_back({s, a, b});
          onMain = onMain && dispatch::isMainThread();
        });
  }
  std::vector<Message> received() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::shared_ptr<MIDICallbackInstrument> instrument;
  std::mutex mutex;
  std::vector<Message> messages;
  bool onMain = true;
};

}  // namespace

TEST_F(CallbackWorld, EachOperationSendsItsThreeBytes) {
  instrument->startNote(60, 100, 2, std::nullopt);
  instrument->stopNote(60, 2, std::nullopt);
  instrument->receivedMIDIControllerChange(7, 100, 3, std::nullopt, std::nullopt);
  instrument->receivedMIDIPolyphonicAftertouch(61, 33, 4, std::nullopt, std::nullopt);
  instrument->receivedMIDIChannelAftertouch(44, 5, std::nullopt, std::nullopt);
  instrument->receivedMIDIPitchWheel(8192, 0, std::nullopt, std::nullopt);
  instrument->receivedMIDIPitchWheel(16383, 1, std::nullopt, std::nullopt);
  instrument->receivedMIDIProgramChange(3, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(received(), (std::vector<Message>{{0x92, 60, 100},
                                              {0x82, 60, 0},
                                              {0xB3, 7, 100},
                                              {0xA4, 61, 33},
                                              {0xD5, 44, 0},
                                              {0xE0, 0, 64},
                                              {0xE1, 127, 127}}));
  EXPECT_EQ(instrument->name(), "Callback");
  EXPECT_EQ(nameOf(instrument->midiIn()), "Callback");
  EXPECT_EQ(privateFlag(instrument->midiIn()), 1);
}

TEST_F(CallbackWorld, MessagesAtTheDestinationReachTheCallbackOnTheMainThread) {
  send(instrument->midiIn(), {{0, {0xB0, 0x07, 0x64, 0x91, 0x40, 0x00, 0xC0, 0x05}}});
  dispatch::drainMainQueue();
  EXPECT_EQ(received(), (std::vector<Message>{{0xB0, 7, 100}, {0x81, 64, 0}}));
  EXPECT_TRUE(onMain);
}

TEST_F(CallbackWorld, WithoutACallbackNothingHappens) {
  instrument->setCallback(nullptr);
  instrument->startNote(60, 100, 0, std::nullopt);
  instrument->receivedMIDIPitchWheel(1, 0, std::nullopt, std::nullopt);
  EXPECT_TRUE(received().empty());
  // A channel past 15 never turns the message into another kind.
  instrument->setCallback([this](MIDIByte s, MIDIByte a, MIDIByte b) {
    messages.push_back({s, a, b});
  });
  instrument->startNote(1, 2, 17, std::nullopt);
  EXPECT_EQ(received(), (std::vector<Message>{{0x91, 1, 2}}));
}
