/*
 * Tests a MIDI server through its client calls, with simulated devices standing at the other end.
 * A fixture resets the server around each test and registers one client that records its
 * notifications. Ports and virtual destinations hand their blocks to the server, which runs them
 * on a MIDI thread of its own. A test therefore flushes before it reads what a block has
 * collected, and guards with a mutex or an atomic what both threads touch at once. The later tests
 * hold that thread on purpose, to check disposal during a delivery and the limits on waiting
 * lists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/coremidi/CoreMIDI.h"
#include "platform/coremidi/SimulatedDevice.h"
#include "platform/coremidi/Testing.h"
#include "platform/log/Log.h"
#include "tests/support/AllocatedBytes.h"

using namespace platform::coremidi;
namespace cmt = platform::coremidi::testing;

namespace {

// A MIDI server with one client, reset around each test.
class CoreMIDIServer : public ::testing::Test {
 protected:
  void SetUp() override {
    cmt::resetServer();
    ASSERT_EQ(
        MIDIClientCreateWithBlock(
            "test", &client,
            [this](const MIDINotification* m) {
              std::lock_guard lock(mutex);
              notes.push_back(m->messageID);
              if (m->messageID == kMIDIMsgPropertyChanged) {
                // The cast is valid for this message kind alone, since the others don't carry a
                // property name.
                changed.push_back(
                    static_cast<const MIDIObjectPropertyChangeNotification*>(m)->propertyName);
              }
            }),
        noErr);
  }
  // The client's block holds a pointer to this fixture, so the server has to drop the client
  // before the fixture is destroyed.
  void TearDown() override { cmt::resetServer(); }

  std::vector<int> notifications() {
    // Waits for the notifications already on their way, so the copy taken under the lock holds
    // everything the test has caused so far.
    cmt::flush();
    std::lock_guard lock(mutex);
    return notes;
  }

  MIDIClientRef client = 0;
  std::mutex mutex;
  std::vector<int> notes;
  std::vector<std::string> changed;
};

// Gives an empty string when the object has no name, because a failed lookup leaves the text as it
// was.
std::string nameOf(MIDIObjectRef object) {
  std::string name;
  MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name);
  return name;
}

}  // namespace

TEST_F(CoreMIDIServer, DevicesAppearWithPropertiesAndUniqueIdentifiersStayUnique) {
  DeviceDescription d;
  d.name = "nanoKONTROL2";
  d.manufacturer = "KORG";
  d.sourceUniqueID = 42;
  auto device = SimulatedDevice::plugIn(d);
  ASSERT_EQ(MIDIGetNumberOfSources(), 1u);
  ASSERT_EQ(MIDIGetNumberOfDestinations(), 1u);
  EXPECT_EQ(MIDIGetSource(0), device->source());
  // An index past the end gives the null reference 0, not an error code.
  EXPECT_EQ(MIDIGetSource(1), 0u);
  EXPECT_EQ(nameOf(device->source()), "nanoKONTROL2");
  EXPECT_EQ(device->sourceUniqueID(), 42);

  std::string text = "unchanged";
  EXPECT_EQ(MIDIObjectGetStringProperty(device->source(), kMIDIPropertyManufacturer, &text), noErr);
  EXPECT_EQ(text, "KORG");
  // The description sets no model. The property is then unknown, and the text must still hold KORG
  // from the call before.
  EXPECT_EQ(MIDIObjectGetStringProperty(device->source(), kMIDIPropertyModel, &text),
            kMIDIUnknownProperty);
  EXPECT_EQ(text, "KORG");
  EXPECT_EQ(MIDIObjectGetStringProperty(device->source(), kMIDIPropertyDisplayName, &text), noErr);
  EXPECT_EQ(text, "nanoKONTROL2");
  int32_t number = 0;
  // The name exists but is a string, so asking for it as an integer reports the wrong type instead
  // of an unknown property.
  EXPECT_EQ(MIDIObjectGetIntegerProperty(device->source(), kMIDIPropertyName, &number),
            kMIDIWrongPropertyType);
  EXPECT_EQ(MIDIObjectGetIntegerProperty(0, kMIDIPropertyUniqueID, &number), kMIDIObjectNotFound);

  // Identifiers are unique across sources and destinations together: the device's own source holds
  // 42, so its destination can't take it.
  EXPECT_EQ(MIDIObjectSetIntegerProperty(device->destination(), kMIDIPropertyUniqueID, 42),
            kMIDIIDNotUnique);
  EXPECT_EQ(MIDIObjectSetIntegerProperty(device->destination(), kMIDIPropertyUniqueID, 43), noErr);
  EXPECT_EQ(device->destinationUniqueID(), 43);
  // A second device asking for a taken identifier gets a fresh one.
  DeviceDescription other{"other", "", "", 42, std::nullopt, true, false};
  EXPECT_NE(SimulatedDevice::plugIn(other)->sourceUniqueID(), 42);
  EXPECT_EQ(SimulatedDevice::named("nanoKONTROL2"), device);

  device->unplug();
  // The source that remains belongs to the second device. The unplugged one keeps its endpoint
  // references, which can still be asked for properties and now report themselves offline.
  EXPECT_EQ(MIDIGetNumberOfSources(), 1u);
  EXPECT_EQ(SimulatedDevice::named("nanoKONTROL2"), nullptr);
  EXPECT_EQ(device->send({0xB0, 1, 2}), kMIDIObjectNotFound);
  MIDIObjectGetIntegerProperty(device->source(), kMIDIPropertyOffline, &number);
  EXPECT_EQ(number, 1);
  device->plugBackIn();
  EXPECT_EQ(MIDIGetSource(0), device->source());
  // In order: two endpoints added and one setup change for the first device, the change of
  // identifier to 43, one endpoint added and a setup change for the second device. Then come four
  // pairs, one for each endpoint going offline and one for each coming back. The refused change to
  // 42 left no message.
  EXPECT_EQ(
      notifications(),
      (std::vector<int>{kMIDIMsgObjectAdded, kMIDIMsgObjectAdded, kMIDIMsgSetupChanged,
                        kMIDIMsgPropertyChanged, kMIDIMsgObjectAdded, kMIDIMsgSetupChanged,
                        // unplugged, then back: both endpoints go offline and come back
                        kMIDIMsgPropertyChanged, kMIDIMsgSetupChanged, kMIDIMsgPropertyChanged,
                        kMIDIMsgSetupChanged, kMIDIMsgPropertyChanged, kMIDIMsgSetupChanged,
                        kMIDIMsgPropertyChanged, kMIDIMsgSetupChanged}));
  EXPECT_EQ(changed.front(), kMIDIPropertyUniqueID);
}

TEST_F(CoreMIDIServer, BothInputKindsReceiveOnTheMIDIThreadUntilDisconnected) {
  auto device = SimulatedDevice::plugIn("keys");
  struct Seen {
    std::vector<Packet> packets;
    std::vector<EventPacket> events;
    std::vector<void*> refCons;
    bool allOnMIDIThread = true;
  } seen;
  // Guards what the two blocks collect, because they run on the MIDI thread and not on the test's.
  std::mutex m;
  MIDIPortRef bytesPort = 0, eventsPort = 0;
  ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "in", &bytesPort,
                                         [&](const MIDIPacketList* list, void* refCon) {
                                           std::lock_guard lock(m);
                                           auto p = readPacketList(list);
                                           seen.packets.insert(seen.packets.end(), p.begin(),
                                                               p.end());
                                           seen.refCons.push_back(refCon);
                                           // Once false the flag stays false, so one call on a
                                           // wrong thread is enough to fail the check at the end.
                                           seen.allOnMIDIThread &= cmt::isMIDIThread();
                                         }),
            noErr);
  ASSERT_EQ(MIDIInputPortCreateWithProtocol(
                client, "in", kMIDIProtocol_1_0, &eventsPort,
                [&](const MIDIEventList* list, void*) {
                  std::lock_guard lock(m);
                  EXPECT_EQ(MIDIEventListGetProtocol(list), kMIDIProtocol_1_0);
                  auto e = readEventList(list);
                  seen.events.insert(seen.events.end(), e.begin(), e.end());
                  seen.allOnMIDIThread &= cmt::isMIDIThread();
                }),
            noErr);
  int tag = 0;
  EXPECT_EQ(MIDIPortConnectSource(bytesPort, device->source(), &tag), noErr);
  EXPECT_EQ(MIDIPortConnectSource(eventsPort, device->source(), nullptr), noErr);
  // A destination can't feed an input port. The refusal leaves the port's connections alone, so
  // the device's source is the one listed below.
  EXPECT_EQ(MIDIPortConnectSource(eventsPort, device->destination(), nullptr),
            kMIDIWrongEndpointType);
  EXPECT_EQ(cmt::connectedSources(eventsPort), std::vector<MIDIEndpointRef>{device->source()});

  device->sendPackets({{100, {0xB0, 0x07, 0x40}}, {200, {0xF0, 1, 2}}, {300, {3, 0xF7}}});
  cmt::flush();
  EXPECT_EQ(seen.packets, (std::vector<Packet>{
                              {100, {0xB0, 0x07, 0x40}}, {200, {0xF0, 1, 2}}, {300, {3, 0xF7}}}));
  // The three packets went out as one list, so the block ran once and was given the pointer passed
  // when the source was connected.
  EXPECT_EQ(seen.refCons, std::vector<void*>{&tag});
  // The bytes port gets the SysEx in two packets, just as it was sent. The event port gets it
  // joined: the bytes 1, 2 and 3 form one two-word message, stamped 300, the time of the packet
  // that completed it.
  EXPECT_EQ(seen.events,
            (std::vector<EventPacket>{{100, {0x20B00740}}, {300, {0x30030102, 0x03000000}}}));
  EXPECT_TRUE(seen.allOnMIDIThread);

  EXPECT_EQ(MIDIPortDisconnectSource(bytesPort, device->source()), noErr);
  EXPECT_EQ(MIDIPortDisconnectSource(bytesPort, device->source()), kMIDINoConnection);
  EXPECT_EQ(MIDIPortDispose(eventsPort), noErr);
  EXPECT_EQ(MIDIPortDispose(eventsPort), kMIDIInvalidPort);
  device->send({0x90, 1, 2}, 400);
  cmt::flush();
  // One port is disconnected and the other disposed of, so the message at time 400 reaches neither
  // and both counts stay where they were.
  EXPECT_EQ(seen.packets.size(), 3u);
  EXPECT_EQ(seen.events.size(), 2u);
}

// A delivery under way when a port is disposed of: the port's block is not
// called once MIDIPortDispose has returned, whether the block before it in
// that delivery was still running or disposed of the port itself.
TEST_F(CoreMIDIServer, ADisposedPortReceivesNothingOnceDisposeHasReturned) {
  auto device = SimulatedDevice::plugIn("keys");
  std::mutex m;
  std::condition_variable changed;
  // These flags and the call count are guarded by m, and the one condition variable announces each
  // change of a flag.
  bool firstRunning = false, releaseFirst = false, disposed = false;
  int callsAfterDispose = 0;
  MIDIPortRef first = 0, second = 0;
  // The first port's block holds the delivery until the test lets it go
  // (bounded, so a fault fails rather than hangs).
  ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "first", &first,
                                         [&](const MIDIPacketList*, void*) {
                                           std::unique_lock lock(m);
                                           firstRunning = true;
                                           changed.notify_all();
                                           // The wait gives up the mutex while it lasts, which
                                           // lets the disposing thread set its flag in the
                                           // meantime.
                                           changed.wait_for(lock, std::chrono::seconds(10),
                                                            [&] { return releaseFirst; });
                                         }),
            noErr);
  ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "second", &second,
                                         [&](const MIDIPacketList*, void*) {
                                           std::lock_guard lock(m);
                                           if (disposed) ++callsAfterDispose;
                                         }),
            noErr);
  // The case depends on this order: the second port's block must still be due while the first
  // one's is running.
  ASSERT_LT(first, second) << "a delivery calls the ports in the order they were made";
  ASSERT_EQ(MIDIPortConnectSource(first, device->source(), nullptr), noErr);
  ASSERT_EQ(MIDIPortConnectSource(second, device->source(), nullptr), noErr);
  device->send({0x90, 60, 100}, 0);
  {
    std::unique_lock lock(m);
    // Disposal may start only when the first block is known to be running; before that, no
    // delivery would be under way to test against.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return firstRunning; }));
  }
  // Disposal gets a thread of its own because it may wait for the delivery, and the delivery waits
  // for a flag that this test sets further down. On the test's own thread the two would hold each
  // other up until the first block's ten seconds ran out.
  std::thread disposer([&] {
    EXPECT_EQ(MIDIPortDispose(second), noErr);
    std::lock_guard lock(m);
    // Set after the disposal has returned, so the count covers just the calls that break the rule.
    // A call of the second block before this point isn't counted.
    disposed = true;
    changed.notify_all();
  });
  {
    // Dispose may wait for the delivery; either way the first block goes on.
    std::unique_lock lock(m);
    // Ends early if the disposal returned without waiting, and after two seconds if it is waiting
    // for the delivery. The first block is released in both cases.
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return disposed; });
    releaseFirst = true;
    changed.notify_all();
  }
  disposer.join();
  cmt::flush();
  EXPECT_EQ(callsAfterDispose, 0);

  // A block that disposes of a port later in the same delivery.
  MIDIPortRef third = 0, fourth = 0;
  bool fourthCalled = false;
  ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "third", &third,
                                         [&](const MIDIPacketList*, void*) {
                                           // Runs on the MIDI thread, so the disposal can't wait
                                           // for the delivery it is part of, or it would never
                                           // return. The variable is captured by reference because
                                           // the fourth port is made further down.
                                           EXPECT_EQ(MIDIPortDispose(fourth), noErr);
                                         }),
            noErr);
  ASSERT_EQ(MIDIInputPortCreateWithBlock(client, "fourth", &fourth,
                                         [&](const MIDIPacketList*, void*) {
                                           std::lock_guard lock(m);
                                           fourthCalled = true;
                                         }),
            noErr);
  ASSERT_EQ(MIDIPortConnectSource(third, device->source(), nullptr), noErr);
  ASSERT_EQ(MIDIPortConnectSource(fourth, device->source(), nullptr), noErr);
  // The first port is still connected and its block runs again here, but returns at once because
  // its release flag stayed set.
  device->send({0x90, 61, 100}, 0);
  cmt::flush();
  std::lock_guard lock(m);
  EXPECT_FALSE(fourthCalled);
}

TEST_F(CoreMIDIServer, VirtualEndpointsAreOrdinaryEndpointsForEveryClient) {
  MIDIClientRef other = 0;
  // A client may go without notifications by giving no block.
  ASSERT_EQ(MIDIClientCreateWithBlock("other", &other, nullptr), noErr);
  MIDIEndpointRef source = 0, destination = 0;
  std::vector<Packet> atDestination;
  ASSERT_EQ(MIDISourceCreate(client, "Virtual Out", &source), noErr);
  ASSERT_EQ(MIDIDestinationCreateWithBlock(client, "Virtual In", &destination,
                                           [&](const MIDIPacketList* list, void* refCon) {
                                             // A virtual destination was created without a
                                             // connection pointer, so its block sees null there.
                                             EXPECT_EQ(refCon, nullptr);
                                             atDestination = readPacketList(list);
                                           }),
            noErr);
  EXPECT_EQ(nameOf(MIDIGetSource(0)), "Virtual Out");
  EXPECT_EQ(nameOf(MIDIGetDestination(0)), "Virtual In");

  // The other client listens to the virtual source and sends to the virtual destination.
  std::vector<Packet> atOther;
  MIDIPortRef in = 0, out = 0;
  MIDIInputPortCreateWithBlock(
      other, "in", &in, [&](const MIDIPacketList* list, void*) { atOther = readPacketList(list); });
  MIDIOutputPortCreate(other, "out", &out);
  MIDIPortConnectSource(in, source, nullptr);
  PacketListBuffer note({{5, {0x90, 0x3C, 0x40}}});
  // The two directions: this call passes packets from the virtual source to the ports connected to
  // it, while the send below hands them to the destination's block.
  EXPECT_EQ(MIDIReceived(source, note.list()), noErr);
  EXPECT_EQ(MIDISend(out, destination, note.list()), noErr);
  // Neither refused call may deliver: sending needs an output port, and its target has to be a
  // destination.
  EXPECT_EQ(MIDISend(in, destination, note.list()), kMIDIInvalidPort);
  EXPECT_EQ(MIDISend(out, source, note.list()), kMIDIWrongEndpointType);
  cmt::flush();
  EXPECT_EQ(atOther, (std::vector<Packet>{{5, {0x90, 0x3C, 0x40}}}));
  EXPECT_EQ(atDestination, atOther);

  auto device = SimulatedDevice::plugIn("synth");
  // Only a virtual source can be fed by a client; a source that belongs to a device refuses it.
  EXPECT_EQ(MIDIReceived(device->source(), note.list()), kMIDIWrongEndpointType);
  EXPECT_EQ(MIDISend(out, device->destination(), note.list()), noErr);
  // Read without a flush: what is sent to a device is already recorded when the send returns,
  // unlike deliveries to blocks.
  EXPECT_EQ(device->receivedBytes(), (std::vector<Byte>{0x90, 0x3C, 0x40}));
  EXPECT_EQ(MIDIEndpointDispose(device->source()), kMIDINotPermitted);

  // Disposing the owner takes its endpoints and their connections away.
  EXPECT_EQ(MIDIClientDispose(client), noErr);
  EXPECT_FALSE(cmt::objectExists(source));
  EXPECT_TRUE(cmt::connectedSources(in).empty());
  // The one source left is the synth's, which doesn't belong to the disposed client.
  EXPECT_EQ(MIDIGetNumberOfSources(), 1u);
  EXPECT_EQ(cmt::clientNames(), std::vector<std::string>{"other"});
}

TEST_F(CoreMIDIServer, InjectedFailuresChangeNothingAndCallsAreRecorded) {
  // Drops the calls made during set-up, so that the positions checked below count from this test's
  // first call.
  cmt::clearCalls();
  // Without a count the failure applies to one call: the first attempt fails and leaves the port
  // at 0, the second goes through.
  cmt::injectFailure("MIDIOutputPortCreate", kMIDIInvalidClient);
  MIDIPortRef port = 0;
  EXPECT_EQ(MIDIOutputPortCreate(client, "out", &port), kMIDIInvalidClient);
  EXPECT_EQ(port, 0u);
  EXPECT_EQ(MIDIOutputPortCreate(client, "out", &port), noErr);
  EXPECT_NE(port, 0u);
  EXPECT_EQ(MIDIEndpointDispose(0), kMIDIObjectNotFound);
  // With a count of -1 the failure doesn't wear off after one call: both disposals below fail, and
  // the port still belongs to the client.
  cmt::injectFailure("MIDIPortDispose", -1, -1);
  EXPECT_EQ(MIDIPortDispose(port), -1);
  EXPECT_EQ(MIDIPortDispose(port), -1);
  EXPECT_EQ(cmt::portsOf(client), std::vector<MIDIPortRef>{port});
  EXPECT_EQ(cmt::callCount("MIDIPortDispose"), 2);
  // Failed calls are recorded like any other. The record starts with the failed and the successful
  // port creation, so the endpoint disposal is at index 2.
  EXPECT_EQ(cmt::calls().front(), (cmt::Call{"MIDIOutputPortCreate", client, "out"}));
  EXPECT_EQ(cmt::calls()[2], (cmt::Call{"MIDIEndpointDispose", 0, ""}));

  cmt::resetServer();
  EXPECT_TRUE(cmt::clientNames().empty());
  EXPECT_TRUE(cmt::calls().empty());
  // The reset took the client away, so its old reference is no longer accepted.
  EXPECT_EQ(MIDIOutputPortCreate(client, "out", &port), kMIDIInvalidClient);
  EXPECT_TRUE(isOperatingSystemAtLeast(11, 0));
  setOperatingSystemVersion({10, 15, 7});
  // The major number decides first: 10.15 is below 11.0 although 15 is greater than 0.
  EXPECT_FALSE(isOperatingSystemAtLeast(11, 0));
  EXPECT_TRUE(isOperatingSystemAtLeast(10, 15));
}

TEST_F(CoreMIDIServer, ALoopbackCableSendsOnWhatReachesItAndRecordsIt) {
  DeviceDescription d;
  d.name = "cable";
  d.loopback = true;
  auto cable = SimulatedDevice::plugIn(d);
  auto plain = SimulatedDevice::plugIn("plain");
  std::mutex m;
  std::vector<Packet> heard;
  MIDIPortRef in = 0, out = 0;
  MIDIInputPortCreateWithBlock(client, "in", &in, [&](const MIDIPacketList* list, void*) {
    std::lock_guard lock(m);
    auto p = readPacketList(list);
    heard.insert(heard.end(), p.begin(), p.end());
  });
  MIDIOutputPortCreate(client, "out", &out);
  MIDIPortConnectSource(in, cable->source(), nullptr);
  MIDIPortConnectSource(in, plain->source(), nullptr);

  // The second packet has time 0, which means now, so the cable has a time to fill in when it
  // passes that packet on.
  PacketListBuffer list({{7, {0x90, 0x3C, 0x40}}, {0, {0xF8}}});
  EXPECT_EQ(MIDISend(out, cable->destination(), list.list()), noErr);
  EXPECT_EQ(MIDISend(out, plain->destination(), list.list()), noErr);
  cmt::flush();
  // Both devices record the same packets, so sending on doesn't alter what the cable itself notes
  // down.
  EXPECT_EQ(cable->received(), plain->received());
  ASSERT_EQ(heard.size(), 2u);  // only the cable sends on
  EXPECT_EQ(heard[0], (Packet{7, {0x90, 0x3C, 0x40}}));
  EXPECT_NE(heard[1].timeStamp, 0u);  // "now" becomes the time it went through

  // Unplugged, it takes nothing and sends nothing on.
  cable->unplug();
  // The send to an unplugged device fails and nothing more is heard, so the count below is still
  // 2.
  EXPECT_EQ(MIDISend(out, cable->destination(), list.list()), kMIDIMessageSendErr);
  // A disposed port sends nothing.
  MIDIPortDispose(out);
  EXPECT_EQ(MIDISend(out, plain->destination(), list.list()), kMIDIInvalidPort);
  cmt::flush();
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(plain->received().size(), 2u);
}

TEST_F(CoreMIDIServer, WhatIsRecordedForTestsStaysBoundedOverALongRun) {
  auto device = SimulatedDevice::plugIn("Synth");
  MIDIPortRef out = 0;
  MIDIOutputPortCreate(client, "out", &out);
  const std::vector<Byte> kilobyte(1024, 0x01);
  PacketListBuffer list({{0, kilobyte}});
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(MIDISend(out, device->destination(), list.list()), noErr);
  // 5000 packets of 1024 bytes went in, and 1024 of them make exactly 2^20 bytes, so the older
  // ones were dropped.
  EXPECT_EQ(device->received().size(), 1024u) << "the latest mebibyte";
  // The call record has a limit of its own, counted in entries. The last entry is still a send, so
  // it is the oldest ones that go.
  EXPECT_EQ(cmt::calls().size(), 4096u);
  EXPECT_EQ(cmt::calls().back().function, "MIDISend");

  // One packet larger than the bound is still kept whole, as the latest.
  PacketListBuffer large({{5, std::vector<Byte>(65535, 0x02)}});
  for (int i = 0; i < 20; ++i) MIDISend(out, device->destination(), large.list());
  // Sixteen packets of 65535 bytes come to 1,048,560, just under 2^20 = 1,048,576; a seventeenth
  // would go over. The small packets from before have all made way.
  EXPECT_EQ(device->received().size(), 16u);
  EXPECT_EQ(device->received().back().bytes.size(), 65535u);
}

// What waits for the MIDI thread is bounded, whatever a sender sends. Here
// the thread is held in a block: the first few thousand lists wait, the next
// sender waits for room until the thread has taken nothing for the stall
// bound, is refused and told so in the log once, and the rest are refused at
// once, with memory at what the bound allows. Once the thread moves, every
// list that was taken is delivered and sending works again.
TEST_F(CoreMIDIServer, WhatWaitsForTheMIDIThreadIsBoundedAndAStallIsRefusedAndSaid) {
  std::mutex m;
  std::condition_variable changed;
  bool held = false, release = false;
  std::atomic<size_t> delivered{0};
  MIDIEndpointRef gate = 0, counted = 0;
  ASSERT_EQ(MIDIDestinationCreateWithBlock(client, "gate", &gate,
                                           [&](const MIDIPacketList*, void*) {
                                             std::unique_lock lock(m);
                                             held = true;
                                             changed.notify_all();
                                             changed.wait_for(lock, std::chrono::seconds(60),
                                                              [&] { return release; });
                                           }),
            noErr);
  ASSERT_EQ(MIDIDestinationCreateWithBlock(
                client, "counted", &counted,
                [&](const MIDIPacketList* list, void*) { delivered += list->numPackets; }),
            noErr);
  MIDIPortRef out = 0;
  ASSERT_EQ(MIDIOutputPortCreate(client, "out", &out), noErr);
  const PacketListBuffer pair({{0, {0x90, 60, 100, 0x80, 60, 0}}});
  ASSERT_EQ(MIDISend(out, gate, pair.list()), noErr);
  {
    std::unique_lock lock(m);
    // The thread must be inside the gate's block before the count starts, so that every list sent
    // from here on has to wait.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
  }
  platform::log::LogCapture capture;
  // Measured after the thread is held and before the first counted send, so the growth seen later
  // comes from the waiting lists.
  const size_t before = testsupport::allocatedBytes();
  constexpr size_t sent = 100'000;
  size_t taken = 0;
  for (size_t i = 0; i < sent; ++i) {
    const OSStatus status = MIDISend(out, counted, pair.list());
    // A send has two permitted outcomes here, taken or refused; any other status ends the test.
    ASSERT_TRUE(status == noErr || status == kMIDIMessageSendErr) << status;
    taken += status == noErr;
  }
  // The conversion comes before the subtraction, so that a fall in allocated memory gives a small
  // negative number and not a huge unsigned one.
  const double waitingMiB =
      (static_cast<double>(testsupport::allocatedBytes()) - before) / (1 << 20);
  EXPECT_LT(waitingMiB, 3.0) << "the lists waiting for the thread";
  EXPECT_GT(taken, 0u);
  // Fewer than 10,000 of the 100,000 lists may be taken, so the queue can't simply have grown with
  // the sender.
  EXPECT_LT(taken, sent / 10);
  size_t said = 0;
  for (const auto& message : capture.messages(platform::log::Channel::unified))
    said += message.find("took no delivery") != std::string::npos;
  // Tens of thousands of refusals belong to one stall and give one line in the log.
  EXPECT_EQ(said, 1u);
  {
    std::lock_guard lock(m);
    release = true;
    changed.notify_all();
  }
  cmt::flush();
  // Every list that was answered with success arrives, and no refused one does.
  EXPECT_EQ(delivered.load(), taken);
  // The stall has left nothing behind that blocks sending: the next list is taken and brings the
  // total to one more.
  EXPECT_EQ(MIDISend(out, counted, pair.list()), noErr);
  cmt::flush();
  EXPECT_EQ(delivered.load(), taken + 1);
}

// A block that sends from the MIDI thread never waits for room (it would
// wait for itself): what it sends waits up to twice the bounds, the rest is
// refused and said once, and everything taken is delivered after it returns.
TEST_F(CoreMIDIServer, ABlockSendingOnTheMIDIThreadNeverWaitsForItself) {
  std::atomic<size_t> delivered{0};
  MIDIEndpointRef counted = 0, forwarder = 0;
  MIDIPortRef out = 0;
  ASSERT_EQ(MIDIOutputPortCreate(client, "out", &out), noErr);
  ASSERT_EQ(MIDIDestinationCreateWithBlock(
                client, "counted", &counted,
                [&](const MIDIPacketList* list, void*) { delivered += list->numPackets; }),
            noErr);
  const PacketListBuffer note({{0, {0x90, 60, 100}}});
  // Plain counters are enough because the block alone changes them, and the test reads them after
  // the flush.
  size_t taken = 0, refused = 0;
  ASSERT_EQ(MIDIDestinationCreateWithBlock(client, "forwarder", &forwarder,
                                           [&](const MIDIPacketList*, void*) {
                                             // The MIDI thread is busy in this loop for all 20,000
                                             // sends, so no list can be delivered and make room
                                             // until the block returns. Each send has to answer at
                                             // once, with success or refusal.
                                             for (int i = 0; i < 20'000; ++i) {
                                               const OSStatus status =
                                                   MIDISend(out, counted, note.list());
                                               (status == noErr ? taken : refused) += 1;
                                             }
                                           }),
            noErr);
  platform::log::LogCapture capture;
  ASSERT_EQ(MIDISend(out, forwarder, note.list()), noErr);
  cmt::flush();
  EXPECT_GT(taken, 4096u);
  EXPECT_GT(refused, 0u);
  // Each send came back with an answer, so the two counts add up to the number of rounds.
  EXPECT_EQ(taken + refused, 20'000u);
  // Flushing also covers the lists the block queued itself: all of those taken have been delivered
  // by now, one packet each.
  EXPECT_EQ(delivered.load(), taken);
  size_t said = 0;
  for (const auto& message : capture.messages(platform::log::Channel::unified))
    said += message.find("on the MIDI thread refused") != std::string::npos;
  EXPECT_EQ(said, 1u);
}
