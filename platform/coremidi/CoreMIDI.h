#pragma once
// Stand-in for the CoreMIDI client interface: an in-process MIDI server with
// clients, ports, sources and destinations (with their properties), virtual
// endpoints, sending and notifications.
//
// Every function may be called from any thread. Received MIDI and client
// notifications are delivered on the server's own MIDI thread, one block call
// at a time, in the order the server produced them; no server lock is held
// while a block runs. After a port or endpoint has been disposed its block is
// not called again (a call already running finishes).
//
// Test hooks (failure injection, the record of calls, reset, waiting for the
// MIDI thread) are in platform/coremidi/Testing.h; simulated hardware is in
// platform/coremidi/SimulatedDevice.h.

#include <functional>
#include <string>

#include "platform/coremidi/PacketList.h"
#include "platform/coremidi/Types.h"

namespace platform::coremidi {

using MIDINotifyBlock = std::function<void(const MIDINotification* message)>;
// `srcConnRefCon` is the value given to MIDIPortConnectSource for the source
// the list came from (nullptr for a virtual destination).
using MIDIReadBlock = std::function<void(const MIDIPacketList* list, void* srcConnRefCon)>;
using MIDIReceiveBlock = std::function<void(const MIDIEventList* list, void* srcConnRefCon)>;

// --- clients ---------------------------------------------------------------
// Creates a client; `notifyBlock` (may be empty) receives every setup change,
// object addition and removal and property change on the MIDI thread. On
// failure *outClient is left as it was.
OSStatus MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef* outClient,
                                   MIDINotifyBlock notifyBlock);
// Disposes the client with its ports and virtual endpoints.
OSStatus MIDIClientDispose(MIDIClientRef client);

// --- ports -------------------------------------------------------------------
// Input port that receives event lists in `protocol` (byte-stream sources are
// converted to MIDI 1.0 Universal MIDI Packets).
OSStatus MIDIInputPortCreateWithProtocol(MIDIClientRef client, const std::string& name,
                                         MIDIProtocolID protocol, MIDIPortRef* outPort,
                                         MIDIReceiveBlock receiveBlock);
// Input port that receives packet lists.
OSStatus MIDIInputPortCreateWithBlock(MIDIClientRef client, const std::string& name,
                                      MIDIPortRef* outPort, MIDIReadBlock readBlock);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* outPort);
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);
OSStatus MIDIPortDispose(MIDIPortRef port);

// --- endpoints -----------------------------------------------------------------
// Sources and destinations that are online, in the order they appeared;
// virtual endpoints of every client are among them. An index out of range
// gives 0.
size_t MIDIGetNumberOfSources();
MIDIEndpointRef MIDIGetSource(size_t index);
size_t MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(size_t index);

// A virtual source of `client`; its data is sent with MIDIReceived.
OSStatus MIDISourceCreate(MIDIClientRef client, const std::string& name,
                          MIDIEndpointRef* outSource);
// A virtual destination of `client`; `readBlock` receives what is sent to it.
OSStatus MIDIDestinationCreateWithBlock(MIDIClientRef client, const std::string& name,
                                        MIDIEndpointRef* outDest, MIDIReadBlock readBlock);
// Disposes a virtual endpoint (hardware endpoints cannot be disposed).
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint);

// --- properties --------------------------------------------------------------
// Reading a property the object lacks answers kMIDIUnknownProperty and leaves
// *outValue as it was. Setting kMIDIPropertyUniqueID to a value another
// object holds answers kMIDIIDNotUnique. Changes notify every client.
OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const std::string& property,
                                      int32_t* outValue);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const std::string& property,
                                      int32_t value);
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const std::string& property,
                                     std::string* outValue);
OSStatus MIDIObjectSetStringProperty(MIDIObjectRef object, const std::string& property,
                                     const std::string& value);

// --- sending -----------------------------------------------------------------
// Sends `list` through an output port to a destination. The list is copied
// before the call returns. A simulated device's destination takes the packets
// at once (SimulatedDevice::received); a virtual destination's block gets
// them later on the MIDI thread, time stamps as sent. A disposed port is
// refused with kMIDIInvalidPort.
//
// What waits for the MIDI thread is bounded (a few thousand deliveries, a
// megabyte): a sender that outruns it waits here until it has taken half of
// them, so memory does not grow with the messages sent. Should the thread
// take nothing for seconds (a block that hangs), the list is refused with
// kMIDIMessageSendErr, said in the log, and so is what is sent until the
// thread moves again.
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
// Makes a virtual source of a client emit `list` to every port connected to
// it, on the MIDI thread; a hardware source is refused (kMIDIWrongEndpointType).
// Bounded as MIDISend is.
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list);

// --- the running system ------------------------------------------------------
struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
};
// The version the process believes it runs on (14.0.0 unless a test set
// another); event-list input ports exist from 11.0 on.
OperatingSystemVersion operatingSystemVersion();
bool isOperatingSystemAtLeast(int majorVersion, int minorVersion);
void setOperatingSystemVersion(OperatingSystemVersion version);

// Host time now, in ticks of the host clock (platform/audio/format/HostTime.h, whose
// time base converts them to nanoseconds): the time stamp of data sent "now".
MIDITimeStamp hostTime();

}  // namespace platform::coremidi
