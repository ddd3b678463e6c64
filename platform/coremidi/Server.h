#pragma once
// The MIDI server model behind the CoreMIDI face, the simulated devices and
// the test hooks. Not for code outside platform/coremidi.
//
// One mutex guards every table. Blocks are copied out under the lock and
// called on the MIDI thread after it is released; the MIDI thread holds
// `deliveryMutex_` while it calls input ports' blocks, and disposing of a
// port (or its client) waits for a call under way, so a disposed port
// receives nothing once its dispose has returned.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/coremidi/CoreMIDI.h"
#include "platform/coremidi/Testing.h"
#include "platform/coremidi/UniversalPackets.h"

namespace platform::coremidi {

class SimulatedDevice;
struct DeviceDescription;

class Server {
 public:
  static Server& shared();

  // Records the call and answers an injected failure, if one is due.
  std::optional<OSStatus> enter(std::string_view function, MIDIObjectRef object,
                                std::string_view name = {});

  OSStatus createClient(const std::string& name, MIDIClientRef* out, MIDINotifyBlock notify);
  OSStatus disposeClient(MIDIClientRef client);
  OSStatus createInputPort(MIDIClientRef client, const std::string& name, MIDIPortRef* out,
                           MIDIReadBlock read, MIDIReceiveBlock receive, MIDIProtocolID protocol);
  OSStatus createOutputPort(MIDIClientRef client, const std::string& name, MIDIPortRef* out);
  OSStatus connect(MIDIPortRef port, MIDIEndpointRef source, void* refCon);
  OSStatus disconnect(MIDIPortRef port, MIDIEndpointRef source);
  OSStatus disposePort(MIDIPortRef port);

  std::vector<MIDIEndpointRef> endpoints(bool sources);
  OSStatus createVirtualEndpoint(MIDIClientRef client, const std::string& name, bool source,
                                 MIDIEndpointRef* out, MIDIReadBlock read);
  OSStatus disposeEndpoint(MIDIEndpointRef endpoint);

  OSStatus getInteger(MIDIObjectRef object, const std::string& property, int32_t* out);
  OSStatus setInteger(MIDIObjectRef object, const std::string& property, int32_t value);
  OSStatus getString(MIDIObjectRef object, const std::string& property, std::string* out);
  OSStatus setString(MIDIObjectRef object, const std::string& property, const std::string& value);

  OSStatus send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
  OSStatus received(MIDIEndpointRef source, const MIDIPacketList* list);

  // Simulated hardware.
  std::shared_ptr<SimulatedDevice> plugIn(const DeviceDescription& description);
  std::shared_ptr<SimulatedDevice> device(const std::string& name);
  OSStatus deviceSend(MIDIEndpointRef source, std::vector<Packet> packets);
  OSStatus deviceSendEvents(MIDIEndpointRef source, MIDIProtocolID protocol,
                            std::vector<EventPacket> packets);
  std::vector<Packet> deviceReceived(MIDIEndpointRef destination);
  void clearDeviceReceived(MIDIEndpointRef destination);
  void setOnline(MIDIEndpointRef endpoint, bool online);
  bool isOnline(MIDIEndpointRef endpoint);

  OperatingSystemVersion version();
  void setVersion(OperatingSystemVersion version);

  // Test hooks.
  void injectFailure(std::string_view function, OSStatus status, int times);
  void clearFailures();
  std::vector<testing::Call> calls();
  void clearCalls();
  std::vector<std::string> clientNames();
  std::vector<MIDIPortRef> portsOf(MIDIClientRef client);
  std::vector<MIDIEndpointRef> connectedSources(MIDIPortRef port);
  bool exists(MIDIObjectRef object);
  void reset();

 private:
  enum class Kind { client, inputPort, outputPort, source, destination };
  using Property = std::variant<int32_t, std::string>;

  struct Object {
    Kind kind = Kind::client;
    MIDIClientRef owner = 0;  // client of a port or virtual endpoint; 0 for hardware
    std::map<std::string, Property, std::less<>> properties;
    std::shared_ptr<const MIDINotifyBlock> notify;    // client
    std::shared_ptr<const MIDIReadBlock> read;        // packet-list port, virtual destination
    std::shared_ptr<const MIDIReceiveBlock> receive;  // event-list port
    std::vector<std::pair<MIDIEndpointRef, void*>> connections;  // input port
    bool online = true;                                          // endpoints
    std::shared_ptr<ByteStreamConverter> converter;              // source
    std::deque<Packet> received;  // hardware destination: the latest, up to kReceivedBytesKept
    size_t receivedBytes = 0;
    MIDIEndpointRef loopbackSource = 0;  // hardware destination that echoes to this source
  };

  struct Failure {
    OSStatus status;
    int times;
  };

  Server() = default;
  MIDIObjectRef add(Object object);
  MIDIUniqueID freshUniqueID();
  bool uniqueIDTaken(MIDIUniqueID id, MIDIObjectRef except);
  Object* find(MIDIObjectRef ref);
  static bool isEndpoint(const Object& o) {
    return o.kind == Kind::source || o.kind == Kind::destination;
  }
  void notifyAll(std::vector<std::shared_ptr<const MIDINotification>> messages);
  std::shared_ptr<const MIDINotification> addRemoveMessage(bool added, MIDIObjectRef ref,
                                                           const Object& object);
  // Queues a delivery from `source` for the MIDI thread (see MIDIThread:
  // bounded); kMIDIMessageSendErr when it was refused.
  OSStatus postDelivery(MIDIEndpointRef source, std::vector<Packet> packets,
                        std::optional<std::pair<MIDIProtocolID, std::vector<EventPacket>>> events);
  void deliver(MIDIEndpointRef source, const std::vector<Packet>& packets,
               const std::optional<std::pair<MIDIProtocolID, std::vector<EventPacket>>>& events);
  // Removes objects (and connections to removed endpoints); answers them so
  // their blocks die after the lock is released.
  std::vector<Object> removeLocked(const std::vector<MIDIObjectRef>& refs,
                                   std::vector<std::shared_ptr<const MIDINotification>>& messages);

  std::mutex mutex_;
  // Held by the MIDI thread around the calls of input ports' blocks; taken
  // after mutex_ is released, never the other way round.
  std::mutex deliveryMutex_;
  // Waits for a delivery under way (not on the MIDI thread itself: a block
  // that disposes of a port is itself that delivery).
  void waitForDelivery();
  std::map<MIDIObjectRef, Object> objects_;  // references grow, so this is creation order
  static constexpr MIDIObjectRef kFirstRef = 0x1001;
  static constexpr MIDIUniqueID kFirstUniqueID = 100'000'001;
  MIDIObjectRef nextRef_ = kFirstRef;
  MIDIUniqueID nextUniqueID_ = kFirstUniqueID;
  std::map<std::string, Failure, std::less<>> failures_;
  // What is recorded for tests is bounded, so a long run never grows memory.
  std::deque<testing::Call> calls_;  // the latest kCallsKept
  static constexpr size_t kCallsKept = 4096;
  static constexpr size_t kReceivedBytesKept = size_t{1} << 20;
  std::vector<std::shared_ptr<SimulatedDevice>> devices_;
  OperatingSystemVersion version_ = kDefaultVersion;
  static constexpr OperatingSystemVersion kDefaultVersion{14, 0, 0};
};

}  // namespace platform::coremidi
