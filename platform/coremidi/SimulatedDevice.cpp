/*
 * Gives a test the hardware end of a MIDI connection: bytes or packets leave through the source
 * endpoint, and what reached the destination is read back. The object holds just a name and two
 * endpoint references. The shared Server keeps the received packets and the online state, so the
 * methods forward to it. A reference of 0 means the device lacks that endpoint; sending, reading
 * and unplugging test for it first.
 */
#include "platform/coremidi/SimulatedDevice.h"

#include "platform/coremidi/CoreMIDI.h"
#include "platform/coremidi/Server.h"

namespace platform::coremidi {

std::shared_ptr<SimulatedDevice> SimulatedDevice::plugIn(const DeviceDescription& description) {
  return Server::shared().plugIn(description);
}

std::shared_ptr<SimulatedDevice> SimulatedDevice::plugIn(const std::string& name) {
  DeviceDescription description;
  description.name = name;
  return plugIn(description);
}

std::shared_ptr<SimulatedDevice> SimulatedDevice::named(const std::string& name) {
  return Server::shared().device(name);
}

namespace {
MIDIUniqueID uniqueIDOf(MIDIEndpointRef endpoint) {
  int32_t id = 0;
  // The id starts at 0, so a device without this endpoint answers 0 and the server is not asked.
  if (endpoint != 0) MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyUniqueID, &id);
  return id;
}
}  // namespace

MIDIUniqueID SimulatedDevice::sourceUniqueID() const {
  return uniqueIDOf(source_);
}
MIDIUniqueID SimulatedDevice::destinationUniqueID() const {
  return uniqueIDOf(destination_);
}

OSStatus SimulatedDevice::send(const std::vector<Byte>& bytes, MIDITimeStamp timeStamp) {
  return sendPackets({Packet{timeStamp, bytes}});
}

OSStatus SimulatedDevice::sendPackets(const std::vector<Packet>& packets) {
  if (source_ == 0) return kMIDIWrongEndpointType;
  return Server::shared().deviceSend(source_, packets);
}

OSStatus SimulatedDevice::sendEventList(MIDIProtocolID protocol,
                                        const std::vector<EventPacket>& packets) {
  if (source_ == 0) return kMIDIWrongEndpointType;
  return Server::shared().deviceSendEvents(source_, protocol, packets);
}

std::vector<Packet> SimulatedDevice::received() const {
  return destination_ == 0 ? std::vector<Packet>{} : Server::shared().deviceReceived(destination_);
}

std::vector<Byte> SimulatedDevice::receivedBytes() const {
  std::vector<Byte> bytes;
  // Packet boundaries and time stamps are lost here: packets 90 3C 64 and 80 3C 00 come back as
  // six bytes in a row.
  for (const auto& p : received()) bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
  return bytes;
}

void SimulatedDevice::clearReceived() {
  if (destination_ != 0) Server::shared().clearDeviceReceived(destination_);
}

void SimulatedDevice::unplug() {
  for (MIDIEndpointRef e : {source_, destination_}) {
    if (e != 0) Server::shared().setOnline(e, false);
  }
}

void SimulatedDevice::plugBackIn() {
  for (MIDIEndpointRef e : {source_, destination_}) {
    if (e != 0) Server::shared().setOnline(e, true);
  }
}

bool SimulatedDevice::isPluggedIn() const {
  // One endpoint speaks for both, since unplug and plugBackIn switch the two together; the
  // destination is asked only when there is no source.
  return Server::shared().isOnline(source_ != 0 ? source_ : destination_);
}

}  // namespace platform::coremidi
