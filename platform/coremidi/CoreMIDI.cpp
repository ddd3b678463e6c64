/*
 * Offers the CoreMIDI functions as thin forwards to one shared Server. A program creates a client,
 * then ports or virtual endpoints on it, connects input ports to sources, and sends packet lists
 * through output ports. The wrappers keep no state of their own; they choose arguments, such as
 * the source flag or which of two blocks is null, and hand back the server's answer. hostTime
 * reads the audio clock instead.
 */
#include "platform/coremidi/CoreMIDI.h"

#include "platform/audio/format/HostTime.h"
#include "platform/coremidi/Server.h"

namespace platform::coremidi {

namespace {
Server& server() {
  return Server::shared();
}
}  // namespace

OSStatus MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef* outClient,
                                   MIDINotifyBlock notifyBlock) {
  return server().createClient(name, outClient, std::move(notifyBlock));
}

OSStatus MIDIClientDispose(MIDIClientRef client) {
  return server().disposeClient(client);
}

OSStatus MIDIInputPortCreateWithProtocol(MIDIClientRef client, const std::string& name,
                                         MIDIProtocolID protocol, MIDIPortRef* outPort,
                                         MIDIReceiveBlock receiveBlock) {
  // An empty block is refused before the server is reached, so no port is made and outPort is not
  // written.
  if (!receiveBlock) return kMIDIWrongPropertyType;
  return server().createInputPort(client, name, outPort, nullptr, std::move(receiveBlock),
                                  protocol);
}

// Shares createInputPort with the protocol variant: there the read block is null and a protocol is
// passed, here the receive block is null and the protocol is 0.
OSStatus MIDIInputPortCreateWithBlock(MIDIClientRef client, const std::string& name,
                                      MIDIPortRef* outPort, MIDIReadBlock readBlock) {
  return server().createInputPort(client, name, outPort, std::move(readBlock), nullptr, 0);
}

OSStatus MIDIOutputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* outPort) {
  return server().createOutputPort(client, name, outPort);
}

OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon) {
  return server().connect(port, source, connRefCon);
}

OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
  return server().disconnect(port, source);
}

OSStatus MIDIPortDispose(MIDIPortRef port) {
  return server().disposePort(port);
}

size_t MIDIGetNumberOfSources() {
  server().enter("MIDIGetNumberOfSources", 0);
  // The flag selects sources when true and destinations when false.
  return server().endpoints(true).size();
}

// Takes a fresh list on each call, so an index based on an earlier count can be past the end if
// endpoints have gone since. With 2 sources, indexes 0 and 1 give an endpoint and 2 gives 0, so
// callers treat 0 as no endpoint.
MIDIEndpointRef MIDIGetSource(size_t index) {
  server().enter("MIDIGetSource", 0);
  auto sources = server().endpoints(true);
  return index < sources.size() ? sources[index] : 0;
}

size_t MIDIGetNumberOfDestinations() {
  server().enter("MIDIGetNumberOfDestinations", 0);
  return server().endpoints(false).size();
}

MIDIEndpointRef MIDIGetDestination(size_t index) {
  server().enter("MIDIGetDestination", 0);
  auto destinations = server().endpoints(false);
  return index < destinations.size() ? destinations[index] : 0;
}

// True marks the new endpoint as a source. It has no read block because its client supplies the
// data, through MIDIReceived.
OSStatus MIDISourceCreate(MIDIClientRef client, const std::string& name,
                          MIDIEndpointRef* outSource) {
  return server().createVirtualEndpoint(client, name, true, outSource, nullptr);
}

OSStatus MIDIDestinationCreateWithBlock(MIDIClientRef client, const std::string& name,
                                        MIDIEndpointRef* outDest, MIDIReadBlock readBlock) {
  return server().createVirtualEndpoint(client, name, false, outDest, std::move(readBlock));
}

OSStatus MIDIEndpointDispose(MIDIEndpointRef endpoint) {
  return server().disposeEndpoint(endpoint);
}

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef object, const std::string& property,
                                      int32_t* outValue) {
  return server().getInteger(object, property, outValue);
}

OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef object, const std::string& property,
                                      int32_t value) {
  return server().setInteger(object, property, value);
}

OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, const std::string& property,
                                     std::string* outValue) {
  return server().getString(object, property, outValue);
}

OSStatus MIDIObjectSetStringProperty(MIDIObjectRef object, const std::string& property,
                                     const std::string& value) {
  return server().setString(object, property, value);
}

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list) {
  return server().send(port, destination, list);
}

// Names only the source, where MIDISend also needs an output port: a virtual source passes its
// data on to the ports connected to it.
OSStatus MIDIReceived(MIDIEndpointRef source, const MIDIPacketList* list) {
  return server().received(source, list);
}

OperatingSystemVersion operatingSystemVersion() {
  return server().version();
}

// The minor number counts only when the majors are equal: 11.0 is at least 10.15 because 11 > 10,
// and 10.14 is not because 14 < 15. The version is read once so that both parts come from the same
// value.
bool isOperatingSystemAtLeast(int majorVersion, int minorVersion) {
  const auto v = server().version();
  return v.majorVersion != majorVersion ? v.majorVersion > majorVersion
                                        : v.minorVersion >= minorVersion;
}

void setOperatingSystemVersion(OperatingSystemVersion version) {
  server().setVersion(version);
}

MIDITimeStamp hostTime() {
  // Ticks of the host clock, not nanoseconds: readers convert with its time base.
  return platform::audio::machAbsoluteTime();
}

}  // namespace platform::coremidi
