#pragma once
// Simulated MIDI hardware for tests and the simulation runner: a device
// plugged in by name shows a source and a destination to every client (as a
// real interface would), sends bytes or Universal MIDI Packets from its
// source, and records what clients send to its destination.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coremidi/PacketList.h"
#include "platform/coremidi/Types.h"

namespace platform::coremidi {

struct DeviceDescription {
  std::string name;                            // name of the device and of both its endpoints
  std::string manufacturer;                    // empty: the endpoints have no such property
  std::string model;                           // empty: the endpoints have no such property
  std::optional<MIDIUniqueID> sourceUniqueID;  // none: the server assigns one
  std::optional<MIDIUniqueID> destinationUniqueID;
  bool hasSource = true;
  bool hasDestination = true;
  // A loopback cable: whatever reaches the destination also leaves the
  // source, as one more delivery on the MIDI thread.
  bool loopback = false;
};

class SimulatedDevice {
 public:
  // Plugs in a new device; every client is told that objects were added and
  // that the setup changed. A unique identifier already in use is replaced
  // by a fresh one.
  static std::shared_ptr<SimulatedDevice> plugIn(const DeviceDescription& description);
  static std::shared_ptr<SimulatedDevice> plugIn(const std::string& name);
  // The plugged-in device of that name, or nullptr.
  static std::shared_ptr<SimulatedDevice> named(const std::string& name);

  const std::string& name() const { return name_; }
  MIDIEndpointRef source() const { return source_; }            // 0 without a source
  MIDIEndpointRef destination() const { return destination_; }  // 0 without a destination
  MIDIUniqueID sourceUniqueID() const;
  MIDIUniqueID destinationUniqueID() const;

  // Sends `bytes` from the source as one packet (time stamp 0 means now).
  // Answers kMIDIObjectNotFound when unplugged or gone, kMIDIWrongEndpointType
  // without a source. Delivery happens later on the MIDI thread, bounded as
  // MIDISend's is (kMIDIMessageSendErr when refused).
  OSStatus send(const std::vector<Byte>& bytes, MIDITimeStamp timeStamp = 0);
  // Sends one packet list holding these packets.
  OSStatus sendPackets(const std::vector<Packet>& packets);
  // Sends one event list as it is to event-list ports; packet-list ports get
  // its MIDI 1.0 messages as bytes (nothing for another protocol).
  OSStatus sendEventList(MIDIProtocolID protocol, const std::vector<EventPacket>& packets);

  // Packets sent to the destination so far, in order: the latest, up to 1 MiB
  // of bytes (older ones are dropped; the last one is always kept).
  std::vector<Packet> received() const;
  // All received bytes, packets joined.
  std::vector<Byte> receivedBytes() const;
  void clearReceived();

  // Takes the endpoints offline (they leave the source and destination lists
  // and deliver nothing; connections stay) or brings them back.
  void unplug();
  void plugBackIn();
  bool isPluggedIn() const;

  // Made by plugIn only.
  SimulatedDevice(std::string name, MIDIEndpointRef source, MIDIEndpointRef destination)
      : name_(std::move(name)), source_(source), destination_(destination) {}

 private:
  std::string name_;
  MIDIEndpointRef source_;
  MIDIEndpointRef destination_;
};

}  // namespace platform::coremidi
