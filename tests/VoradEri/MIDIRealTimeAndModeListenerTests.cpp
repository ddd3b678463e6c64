/*
 * These tests feed MIDI messages straight to the listeners that follow transport and channel mode,
 * and compare the resulting state with tables. The transport listener keeps a stopped, playing or
 * paused state, moves it on start, continue and stop, and tells its observers. The mode listeners
 * each hold one flag that two controller numbers switch. One test sends the transport through a
 * simulated device instead, so that state is written on the MIDI thread while another thread reads
 * it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "MIDIListenersTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/MIDI/Listeners/MIDIMonoPolyListener.h"
#include "VoradEri/MIDI/Listeners/MIDIOMNIListener.h"
#include "VoradEri/MIDI/Listeners/MIDISystemRealTimeListener.h"
#include "platform/coremidi/SimulatedDevice.h"

using namespace VoradEri;
using namespace listenertest;
using platform::log::LogCapture;
using SRTState = MIDISystemRealTimeListener::SRTState;

namespace {

// The second argument and the time stamp are fixed because the results checked here depend on the
// bytes alone.
void send(MIDIListener& listener, MIDIBytes bytes) {
  listener.receivedMIDISystemCommand(bytes, 7, 1234);
}

}  // namespace

TEST(MIDISystemRealTimeListener, EveryTransportMessageMovesTheStateAndTellsTheObservers) {
  struct Case {
    SRTState from;
    MIDIByte message;
    SRTState to;
    const char* told;
  };
  // All nine pairs of state and message. Stop is the one that depends on where it starts: playing
  // goes to paused, and a second stop goes from paused to stopped. Observers are told even when
  // the state does not change, as with start while playing.
  const Case cases[] = {
      {SRTState::stopped, 0xFA, SRTState::playing, "start playing"},
      {SRTState::stopped, 0xFB, SRTState::playing, "continue playing"},
      {SRTState::stopped, 0xFC, SRTState::stopped, "stop stopped"},
      {SRTState::playing, 0xFA, SRTState::playing, "start playing"},
      {SRTState::playing, 0xFB, SRTState::playing, "continue playing"},
      {SRTState::playing, 0xFC, SRTState::paused, "stop paused"},
      {SRTState::paused, 0xFA, SRTState::playing, "start playing"},
      {SRTState::paused, 0xFB, SRTState::playing, "continue playing"},
      {SRTState::paused, 0xFC, SRTState::stopped, "stop stopped"},
  };
  for (const auto& c : cases) {
    MIDISystemRealTimeListener listener;
    auto observer = std::make_shared<RecordingSRTObserver>();
    listener.addObserver(observer);
    // The observer is already registered here, yet exactly one call is expected after the message,
    // so setting the state directly must tell nobody.
    listener.setState(c.from);
    send(listener, {c.message});
    EXPECT_EQ(listener.state(), c.to);
    EXPECT_EQ(observer->calls(), std::vector<std::string>{c.told});
  }
}

TEST(MIDISystemRealTimeListener, LogsTransportMessagesAndIgnoresEverythingElse) {
  LogCapture capture;
  MIDISystemRealTimeListener listener;
  send(listener, {0xFC});
  // Only the first byte decides, and the two extra bytes are ignored.
  send(listener, {0xFA, 0x01, 0x02});
  send(listener, {0xFB});
  EXPECT_EQ(listener.state(), SRTState::playing) << "no observers: the state still changes";
  const auto lines = miditest::logLines(capture);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Incoming MMC [Stop]");
  EXPECT_EQ(lines[1].text, "Incoming MMC [Start]");
  EXPECT_EQ(lines[2].text, "Incoming MMC [Continue]");
  EXPECT_EQ(lines[0].category, "midi");
  EXPECT_EQ(lines[0].level, platform::log::Level::info);

  capture.clear();
  auto observer = std::make_shared<RecordingSRTObserver>();
  listener.addObserver(observer);
  // The empty message matters most: the listener must check the length before it reads the first
  // byte.
  for (MIDIBytes other : {MIDIBytes{0xF8}, MIDIBytes{0xF2, 0, 0}, MIDIBytes{0xFE}, MIDIBytes{}}) {
    send(listener, other);
  }
  listener.receivedMIDIControllerChange(1, 2, 3, {}, {});
  EXPECT_EQ(listener.state(), SRTState::playing);
  EXPECT_TRUE(observer->calls().empty());
  EXPECT_TRUE(capture.entries().empty());
}

TEST(MIDISystemRealTimeListener, ObserversInOrderWithDuplicatesRemovedByIdentity) {
  MIDISystemRealTimeListener listener;
  auto a = std::make_shared<RecordingSRTObserver>();
  auto b = std::make_shared<RecordingSRTObserver>();
  listener.addObserver(a);
  listener.addObserver(b);
  // Adding the same observer twice is allowed, and it is then told twice for each message.
  listener.addObserver(a);
  ASSERT_EQ(listener.observers().size(), 3u);
  send(listener, {0xFA});
  EXPECT_EQ(a->calls().size(), 2u);
  // One removal drops both entries of this observer. Removing it again finds nothing and changes
  // nothing.
  listener.removeObserver(*a);
  ASSERT_EQ(listener.observers().size(), 1u);
  EXPECT_EQ(listener.observers()[0], b);
  listener.removeObserver(*a);
  EXPECT_EQ(listener.observers().size(), 1u);
  listener.clearObservers();
  EXPECT_TRUE(listener.observers().empty());
}

// The listener takes its messages from the MIDI object's thread while the
// application reads its state from another.
class MIDISystemRealTimeListenerOnTheMIDIThread : public miditest::MIDIWorld {};

TEST_F(MIDISystemRealTimeListenerOnTheMIDIThread, FollowsADevicesTransport) {
  auto device = platform::coremidi::SimulatedDevice::plugIn("Drums");
  flush();
  auto midi = MIDI::create();
  auto listener = std::make_shared<MIDISystemRealTimeListener>();
  midi->addListener(listener);
  midi->openInput("Drums");
  // The flag is shared by two threads, so it must be atomic, or the reader might never see it
  // change.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading) (void)listener->state();
  });
  device->send({0xFA});
  // The message is handled on another thread. Without waiting for it the state could be read too
  // early.
  flush();
  EXPECT_EQ(listener->state(), SRTState::playing);
  device->send({0xFC});
  flush();
  EXPECT_EQ(listener->state(), SRTState::paused);
  // The loop must be told to end before the join, or the join would wait forever. The checks above
  // do not leave the test on failure, which matters because destroying a thread that was not
  // joined ends the program.
  reading = false;
  reader.join();
}

TEST(MIDIModeListeners, EachFollowsItsTwoControllersOnly) {
  struct Case {
    bool initial;
    std::vector<MIDIByte> controllers;
    bool mono;  // and, for the omni listener made with the same start, `omni`
    bool omni;
  };
  // Controller 126 sets mono and 127 clears it, while 124 clears omni and 125 sets it. Both
  // listeners get each row, so {126, 125, 127} from false ends with mono false again and omni
  // true. The last row has only other controllers and must leave both flags as they began.
  const Case cases[] = {
      {false, {126}, true, false},     {true, {127}, false, true},
      {true, {127, 127}, false, true}, {false, {125}, false, true},
      {true, {124}, true, false},      {false, {126, 125, 127}, false, true},
      {true, {1, 7, 123}, true, true},
  };
  for (const auto& c : cases) {
    MIDIMonoPolyListener mono(c.initial);
    MIDIOMNIListener omni(c.initial);
    for (MIDIByte controller : c.controllers) {
      // The value sent is 0 for every controller, which shows that the number alone switches the
      // mode.
      mono.receivedMIDIControllerChange(controller, 0, 15, std::nullopt, std::nullopt);
      omni.receivedMIDIControllerChange(controller, 0, 15, std::nullopt, std::nullopt);
    }
    EXPECT_EQ(mono.monoMode(), c.mono);
    EXPECT_EQ(omni.omniMode(), c.omni);
  }
  MIDIMonoPolyListener mono(false);
  // The number 126 arrives here as a note, as a program and inside raw bytes. None of these is a
  // controller change, so the flag must not move.
  mono.receivedMIDINoteOn(126, 127, 0, {}, {});
  mono.receivedMIDIProgramChange(126, 0, {}, {});
  mono.receivedMIDISystemCommand({0xB0, 126, 0}, {}, {});
  EXPECT_FALSE(mono.monoMode());
  mono.setMonoMode(true);
  EXPECT_TRUE(mono.monoMode());
}
