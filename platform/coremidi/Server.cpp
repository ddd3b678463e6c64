/*
 * Keeps clients, ports and endpoints in one table, objects_, guarded by mutex_, and carries MIDI
 * between them. Calls with a CoreMIDI counterpart that answer a status start with enter, then
 * check and change the table under the lock. Notifications and queued data go to the MIDI thread,
 * which looks the receivers up when the task runs and calls their blocks with mutex_ released.
 * deliver also holds deliveryMutex_ while it calls port blocks, and disposing a port or client
 * waits on it. Where both locks are held, deliveryMutex_ is taken first. An endpoint whose owner
 * is 0 is hardware.
 */
#include "platform/coremidi/Server.h"

#include <algorithm>

#include "platform/coremidi/MIDIThread.h"
#include "platform/coremidi/SimulatedDevice.h"

namespace platform::coremidi {

namespace {

// Splits MIDI 1.0 words into event packets of at most 64 words, never cutting
// a message in two.
std::vector<EventPacket> eventPackets(MIDITimeStamp time, const std::vector<uint32_t>& words) {
  std::vector<EventPacket> packets;
  for (size_t i = 0; i < words.size();) {
    const size_t n = std::min(umpWordCount(words[i]), words.size() - i);
    // With 63 words in the current packet a 2-word message opens a new one, since 65 would pass
    // the limit. Each new packet repeats the same time stamp.
    if (packets.empty() || packets.back().words.size() + n > 64) packets.push_back({time, {}});
    packets.back().words.insert(packets.back().words.end(), words.begin() + i,
                                words.begin() + i + n);
    i += n;
  }
  return packets;
}

// About what a delivery of these packets holds while it waits for the MIDI
// thread: its bytes and each packet's own bookkeeping.
size_t heldBytes(const std::vector<Packet>& packets) {
  // The fixed part per packet keeps a flood of tiny or empty packets from counting as almost
  // nothing against the MIDI thread's byte limit.
  size_t bytes = 0;
  for (const auto& p : packets) bytes += sizeof(Packet) + p.bytes.size();
  return bytes;
}

size_t heldBytes(const std::vector<EventPacket>& packets) {
  size_t bytes = 0;
  for (const auto& p : packets) bytes += sizeof(EventPacket) + p.words.size() * sizeof(uint32_t);
  return bytes;
}

MIDIObjectType objectType(bool source) {
  return source ? kMIDIObjectType_Source : kMIDIObjectType_Destination;
}

}  // namespace

Server& Server::shared() {
  static auto* server = new Server;  // lives for the process: the MIDI thread may still use it
  return *server;
}

// Records the call before looking for an injected failure, so a call made to fail is recorded too.
// It takes and releases mutex_ itself, which is why callers run it before their own lock. An empty
// answer means go on.
std::optional<OSStatus> Server::enter(std::string_view function, MIDIObjectRef object,
                                      std::string_view name) {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::string(function), object, std::string(name)});
  if (calls_.size() > kCallsKept) calls_.pop_front();
  auto it = failures_.find(function);
  if (it == failures_.end()) return std::nullopt;
  // Copied first because the entry may be erased on the next line. With times at 2, two calls fail
  // and the second removes the entry; a negative times never runs out.
  const OSStatus status = it->second.status;
  if (it->second.times > 0 && --it->second.times == 0) failures_.erase(it);
  return status;
}

// The caller holds mutex_. References only grow, and objects_ is ordered by reference, so walking
// the table visits objects in the order they were created.
MIDIObjectRef Server::add(Object object) {
  const MIDIObjectRef ref = nextRef_++;
  objects_.emplace(ref, std::move(object));
  return ref;
}

// The caller holds mutex_. `except` lets an object keep its own identifier when it is set again; 0
// leaves nothing out.
bool Server::uniqueIDTaken(MIDIUniqueID id, MIDIObjectRef except) {
  for (const auto& [ref, o] : objects_) {
    if (ref == except) continue;
    auto it = o.properties.find(kMIDIPropertyUniqueID);
    if (it != o.properties.end() && std::get<int32_t>(it->second) == id) return true;
  }
  return false;
}

// The counter skips values already in use, then moves past the one it hands out. If 5 and 6 are
// taken and the counter is at 5, the answer is 7 and the counter ends at 8.
MIDIUniqueID Server::freshUniqueID() {
  while (uniqueIDTaken(nextUniqueID_, 0)) ++nextUniqueID_;
  return nextUniqueID_++;
}

// The pointer is good only while the caller keeps mutex_, because another thread may erase the
// object afterwards.
Server::Object* Server::find(MIDIObjectRef ref) {
  auto it = objects_.find(ref);
  return it == objects_.end() ? nullptr : &it->second;
}

// The clients are gathered when the task runs, not when it is posted: one disposed in between
// hears nothing, one created in between is told. The shared pointers keep the blocks alive once
// the lock is released, and running them without it lets a block call back into the server.
void Server::notifyAll(std::vector<std::shared_ptr<const MIDINotification>> messages) {
  MIDIThread::shared().post([this, messages = std::move(messages)] {
    std::vector<std::shared_ptr<const MIDINotifyBlock>> blocks;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [ref, o] : objects_) {
        if (o.kind == Kind::client && o.notify && *o.notify) blocks.push_back(o.notify);
      }
    }
    for (const auto& message : messages) {
      for (const auto& block : blocks) (*block)(message.get());
    }
  });
}

// Must be called while the object still holds its kind and owner, so removeLocked builds the
// message before moving the object away. The shared pointer to the base type still destroys the
// derived message, since make_shared fixed how to do that.
std::shared_ptr<const MIDINotification> Server::addRemoveMessage(bool added, MIDIObjectRef ref,
                                                                 const Object& object) {
  auto message = std::make_shared<MIDIObjectAddRemoveNotification>();
  message->messageID = added ? kMIDIMsgObjectAdded : kMIDIMsgObjectRemoved;
  message->messageSize = kMIDIObjectAddRemoveNotificationSize;
  message->parent = object.owner;
  message->parentType = object.owner != 0 ? kMIDIObjectType_Other : kMIDIObjectType_Entity;
  message->child = ref;
  message->childType = objectType(object.kind == Kind::source);
  return message;
}

namespace {
std::shared_ptr<const MIDINotification> setupChanged() {
  auto message = std::make_shared<MIDINotification>();
  message->messageID = kMIDIMsgSetupChanged;
  message->messageSize = kMIDINotificationSize;
  return message;
}
}  // namespace

// --- clients and ports ------------------------------------------------------

OSStatus Server::createClient(const std::string& name, MIDIClientRef* out, MIDINotifyBlock notify) {
  if (auto failure = enter("MIDIClientCreateWithBlock", 0, name)) return *failure;
  if (out == nullptr) return kMIDIWrongPropertyType;
  std::lock_guard lock(mutex_);
  Object client;
  client.kind = Kind::client;
  client.properties[kMIDIPropertyName] = name;
  client.notify = std::make_shared<const MIDINotifyBlock>(std::move(notify));
  *out = add(std::move(client));
  return noErr;
}

// The caller holds mutex_ and receives the removed objects, so that their blocks are destroyed
// after the lock is gone; destroying what a block captured may call back into the server. Unknown
// references are skipped. Only endpoints add messages, with a single setup change after all of
// them.
std::vector<Server::Object> Server::removeLocked(
    const std::vector<MIDIObjectRef>& refs,
    std::vector<std::shared_ptr<const MIDINotification>>& messages) {
  std::vector<Object> removed;
  bool endpointGone = false;
  for (MIDIObjectRef ref : refs) {
    auto it = objects_.find(ref);
    if (it == objects_.end()) continue;
    if (isEndpoint(it->second)) {
      messages.push_back(addRemoveMessage(false, ref, it->second));
      endpointGone = true;
      // Ports of other clients may be connected to this endpoint, so the connections of all
      // objects are cleared of it.
      for (auto& [other, o] : objects_) {
        std::erase_if(o.connections, [&](const auto& c) { return c.first == ref; });
      }
    }
    removed.push_back(std::move(it->second));
    objects_.erase(it);
  }
  if (endpointGone) messages.push_back(setupChanged());
  return removed;
}

// Removes the client and what it owns in one locked step. Its own notify block has left the table
// by the time the removal messages are posted, so only the remaining clients hear of its
// endpoints. A client with ports alone causes no notification.
OSStatus Server::disposeClient(MIDIClientRef client) {
  if (auto failure = enter("MIDIClientDispose", client)) return *failure;
  std::vector<Object> removed;
  std::vector<std::shared_ptr<const MIDINotification>> messages;
  {
    std::lock_guard lock(mutex_);
    Object* c = find(client);
    if (c == nullptr || c->kind != Kind::client) return kMIDIInvalidClient;
    std::vector<MIDIObjectRef> refs;
    // References are collected first because removeLocked erases from the map being walked here.
    for (const auto& [ref, o] : objects_) {
      if (o.owner == client) refs.push_back(ref);
    }
    refs.push_back(client);
    removed = removeLocked(refs, messages);
  }
  waitForDelivery();
  if (!messages.empty()) notifyAll(std::move(messages));
  return noErr;  // `removed` releases the blocks here, outside the lock
}

// Taking deliveryMutex_ and letting it go waits for a deliver call that is in its block loop. On
// the MIDI thread itself the wait would be for the caller's own delivery, so it is skipped. Call
// it without mutex_: deliver needs that lock to finish.
void Server::waitForDelivery() {
  if (MIDIThread::isCurrent()) return;
  std::lock_guard delivering(deliveryMutex_);
}

// Serves both kinds of input port: a non-empty receive block makes an event-list port, otherwise
// the port takes packet lists and `protocol` is ignored.
OSStatus Server::createInputPort(MIDIClientRef client, const std::string& name, MIDIPortRef* out,
                                 MIDIReadBlock read, MIDIReceiveBlock receive,
                                 MIDIProtocolID protocol) {
  const bool events = receive != nullptr;
  if (auto failure =
          enter(events ? "MIDIInputPortCreateWithProtocol" : "MIDIInputPortCreateWithBlock", client,
                name)) {
    return *failure;
  }
  if (out == nullptr) return kMIDIWrongPropertyType;
  if (events && protocol != kMIDIProtocol_1_0 && protocol != kMIDIProtocol_2_0) {
    return kMIDIWrongPropertyType;
  }
  std::lock_guard lock(mutex_);
  Object* c = find(client);
  if (c == nullptr || c->kind != Kind::client) return kMIDIInvalidClient;
  Object port;
  port.kind = Kind::inputPort;
  port.owner = client;
  port.properties[kMIDIPropertyName] = name;
  if (events) {
    port.receive = std::make_shared<const MIDIReceiveBlock>(std::move(receive));
  } else {
    port.read = std::make_shared<const MIDIReadBlock>(std::move(read));
  }
  *out = add(std::move(port));
  return noErr;
}

OSStatus Server::createOutputPort(MIDIClientRef client, const std::string& name, MIDIPortRef* out) {
  if (auto failure = enter("MIDIOutputPortCreate", client, name)) return *failure;
  if (out == nullptr) return kMIDIWrongPropertyType;
  std::lock_guard lock(mutex_);
  Object* c = find(client);
  if (c == nullptr || c->kind != Kind::client) return kMIDIInvalidClient;
  Object port;
  port.kind = Kind::outputPort;
  port.owner = client;
  port.properties[kMIDIPropertyName] = name;
  *out = add(std::move(port));
  return noErr;
}

// A source may be connected while offline; deliver checks the online flag for each delivery.
OSStatus Server::connect(MIDIPortRef port, MIDIEndpointRef source, void* refCon) {
  if (auto failure = enter("MIDIPortConnectSource", port)) return *failure;
  std::lock_guard lock(mutex_);
  Object* p = find(port);
  if (p == nullptr || p->kind != Kind::inputPort) return kMIDIInvalidPort;
  Object* s = find(source);
  if (s == nullptr) return kMIDIUnknownEndpoint;
  if (s->kind != Kind::source) return kMIDIWrongEndpointType;
  // Connecting a source twice replaces its refCon. A second entry would make deliver call the
  // port's block twice for one list.
  for (auto& c : p->connections) {
    if (c.first == source) {
      c.second = refCon;
      return noErr;
    }
  }
  p->connections.emplace_back(source, refCon);
  return noErr;
}

OSStatus Server::disconnect(MIDIPortRef port, MIDIEndpointRef source) {
  if (auto failure = enter("MIDIPortDisconnectSource", port)) return *failure;
  std::lock_guard lock(mutex_);
  Object* p = find(port);
  if (p == nullptr || p->kind != Kind::inputPort) return kMIDIInvalidPort;
  const auto erased =
      std::erase_if(p->connections, [&](const auto& c) { return c.first == source; });
  return erased > 0 ? noErr : kMIDINoConnection;
}

OSStatus Server::disposePort(MIDIPortRef port) {
  if (auto failure = enter("MIDIPortDispose", port)) return *failure;
  std::vector<Object> removed;
  {
    std::lock_guard lock(mutex_);
    Object* p = find(port);
    if (p == nullptr || (p->kind != Kind::inputPort && p->kind != Kind::outputPort)) {
      return kMIDIInvalidPort;
    }
    std::vector<std::shared_ptr<const MIDINotification>> none;
    removed = removeLocked({port}, none);
  }
  // Called from another thread, this returns only once a delivery in its block loop has ended;
  // then `removed` releases the port's block.
  waitForDelivery();
  return noErr;
}

// --- endpoints ----------------------------------------------------------------

std::vector<MIDIEndpointRef> Server::endpoints(bool sources) {
  std::lock_guard lock(mutex_);
  std::vector<MIDIEndpointRef> result;
  const Kind kind = sources ? Kind::source : Kind::destination;
  // Offline endpoints are passed over but stay in the table, so one that returns has its old place
  // and reference.
  for (const auto& [ref, o] : objects_) {
    if (o.kind == kind && o.online) result.push_back(ref);
  }
  return result;
}

OSStatus Server::createVirtualEndpoint(MIDIClientRef client, const std::string& name, bool source,
                                       MIDIEndpointRef* out, MIDIReadBlock read) {
  if (auto failure =
          enter(source ? "MIDISourceCreate" : "MIDIDestinationCreateWithBlock", client, name)) {
    return *failure;
  }
  if (out == nullptr) return kMIDIWrongPropertyType;
  std::vector<std::shared_ptr<const MIDINotification>> messages;
  {
    std::lock_guard lock(mutex_);
    Object* c = find(client);
    if (c == nullptr || c->kind != Kind::client) return kMIDIInvalidClient;
    Object endpoint;
    endpoint.kind = source ? Kind::source : Kind::destination;
    endpoint.owner = client;
    endpoint.properties[kMIDIPropertyName] = name;
    endpoint.properties[kMIDIPropertyUniqueID] = freshUniqueID();
    // A source needs a converter because its bytes are also offered as events; a destination needs
    // only the block that reads them.
    if (source) {
      endpoint.converter = std::make_shared<ByteStreamConverter>();
    } else {
      endpoint.read = std::make_shared<const MIDIReadBlock>(std::move(read));
    }
    const MIDIEndpointRef ref = add(std::move(endpoint));
    messages.push_back(addRemoveMessage(true, ref, objects_.at(ref)));
    messages.push_back(setupChanged());
    *out = ref;
  }
  notifyAll(std::move(messages));
  return noErr;
}

OSStatus Server::disposeEndpoint(MIDIEndpointRef endpoint) {
  if (auto failure = enter("MIDIEndpointDispose", endpoint)) return *failure;
  std::vector<Object> removed;
  std::vector<std::shared_ptr<const MIDINotification>> messages;
  {
    std::lock_guard lock(mutex_);
    Object* e = find(endpoint);
    if (e == nullptr) return kMIDIObjectNotFound;
    if (!isEndpoint(*e)) return kMIDIWrongEndpointType;
    if (e->owner == 0) return kMIDINotPermitted;  // hardware belongs to its driver
    removed = removeLocked({endpoint}, messages);
  }
  notifyAll(std::move(messages));
  return noErr;
}

// --- properties -----------------------------------------------------------------

OSStatus Server::getInteger(MIDIObjectRef object, const std::string& property, int32_t* out) {
  if (auto failure = enter("MIDIObjectGetIntegerProperty", object, property)) return *failure;
  std::lock_guard lock(mutex_);
  Object* o = find(object);
  if (o == nullptr) return kMIDIObjectNotFound;
  // Worked out from the online flag instead of being looked up, so it follows setOnline. Other
  // kinds of object fall through to their stored properties.
  if (property == kMIDIPropertyOffline && isEndpoint(*o)) {
    if (out) *out = o->online ? 0 : 1;
    return noErr;
  }
  auto it = o->properties.find(property);
  if (it == o->properties.end()) return kMIDIUnknownProperty;
  if (!std::holds_alternative<int32_t>(it->second)) return kMIDIWrongPropertyType;
  if (out) *out = std::get<int32_t>(it->second);
  return noErr;
}

OSStatus Server::getString(MIDIObjectRef object, const std::string& property, std::string* out) {
  if (auto failure = enter("MIDIObjectGetStringProperty", object, property)) return *failure;
  std::lock_guard lock(mutex_);
  Object* o = find(object);
  if (o == nullptr) return kMIDIObjectNotFound;
  auto it = o->properties.find(property);
  // Without a display name of its own an object shows its name.
  if (it == o->properties.end() && property == kMIDIPropertyDisplayName) {
    it = o->properties.find(kMIDIPropertyName);
  }
  if (it == o->properties.end()) return kMIDIUnknownProperty;
  if (!std::holds_alternative<std::string>(it->second)) return kMIDIWrongPropertyType;
  if (out) *out = std::get<std::string>(it->second);
  return noErr;
}

namespace {
std::shared_ptr<const MIDINotification> propertyChanged(MIDIObjectRef ref, MIDIObjectType type,
                                                        const std::string& property) {
  auto message = std::make_shared<MIDIObjectPropertyChangeNotification>();
  message->messageID = kMIDIMsgPropertyChanged;
  message->messageSize = kMIDIObjectPropertyChangeNotificationSize;
  message->object = ref;
  message->objectType = type;
  message->propertyName = property;
  return message;
}
}  // namespace

OSStatus Server::setInteger(MIDIObjectRef object, const std::string& property, int32_t value) {
  if (auto failure = enter("MIDIObjectSetIntegerProperty", object, property)) return *failure;
  MIDIObjectType type;
  {
    std::lock_guard lock(mutex_);
    Object* o = find(object);
    if (o == nullptr) return kMIDIObjectNotFound;
    // The object itself is left out of the search, so setting the identifier it already has
    // succeeds.
    if (property == kMIDIPropertyUniqueID && uniqueIDTaken(value, object)) return kMIDIIDNotUnique;
    auto it = o->properties.find(property);
    // A property keeps the type of its first value; a missing one is created here.
    if (it != o->properties.end() && !std::holds_alternative<int32_t>(it->second)) {
      return kMIDIWrongPropertyType;
    }
    o->properties[property] = value;
    type = isEndpoint(*o) ? objectType(o->kind == Kind::source) : kMIDIObjectType_Other;
  }
  notifyAll({propertyChanged(object, type, property)});
  return noErr;
}

OSStatus Server::setString(MIDIObjectRef object, const std::string& property,
                           const std::string& value) {
  if (auto failure = enter("MIDIObjectSetStringProperty", object, property)) return *failure;
  MIDIObjectType type;
  {
    std::lock_guard lock(mutex_);
    Object* o = find(object);
    if (o == nullptr) return kMIDIObjectNotFound;
    auto it = o->properties.find(property);
    if (it != o->properties.end() && !std::holds_alternative<std::string>(it->second)) {
      return kMIDIWrongPropertyType;
    }
    o->properties[property] = value;
    type = isEndpoint(*o) ? objectType(o->kind == Kind::source) : kMIDIObjectType_Other;
  }
  notifyAll({propertyChanged(object, type, property)});
  return noErr;
}

// --- data -------------------------------------------------------------------------

OSStatus Server::send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list) {
  if (auto failure = enter("MIDISend", destination)) return *failure;
  if (list == nullptr) return kMIDIMessageSendErr;
  // The copy is made before the lock and before anything is queued, so the caller may reuse its
  // memory on return.
  std::vector<Packet> packets = readPacketList(list);
  MIDIEndpointRef loopbackSource = 0;
  bool hardware = false;
  {
    std::lock_guard lock(mutex_);
    Object* p = find(port);
    if (p == nullptr || p->kind != Kind::outputPort) return kMIDIInvalidPort;
    Object* d = find(destination);
    if (d == nullptr) return kMIDIUnknownEndpoint;
    if (d->kind != Kind::destination) return kMIDIWrongEndpointType;
    if (!d->online) return kMIDIMessageSendErr;
    if (d->owner == 0) {  // hardware takes the bytes at once
      for (const auto& p : packets) {
        d->received.push_back(p);
        d->receivedBytes += p.bytes.size();
      }
      // The oldest go first; the latest packet stays even when it alone is larger.
      while (d->receivedBytes > kReceivedBytesKept && d->received.size() > 1) {
        // With a limit of 100, packets of 60, 30 and 40 bytes make 130; dropping the 60 leaves 70
        // and the loop stops.
        d->receivedBytes -= d->received.front().bytes.size();
        d->received.pop_front();
      }
      loopbackSource = d->loopbackSource;
      hardware = true;
    }
  }
  if (hardware) {
    // deviceSend takes mutex_ itself, so it runs after the locked block above. Its status is not
    // passed on: the hardware has already taken the bytes.
    if (loopbackSource != 0) deviceSend(loopbackSource, std::move(packets));
    return noErr;
  }
  // Measured before the lambda below moves the packets away; written as an argument of that call
  // it might see an empty vector.
  const size_t bytes = heldBytes(packets);
  const bool queued = MIDIThread::shared().postDelivery(
      [this, destination, packets = std::move(packets)] {
        // The destination is looked up again because it may have been disposed of while the task
        // waited; the packets are then dropped. The shared pointer keeps the block alive during
        // the call.
        std::shared_ptr<const MIDIReadBlock> read;
        {
          std::lock_guard lock(mutex_);
          if (Object* d = find(destination)) read = d->read;
        }
        if (read && *read) {
          PacketListBuffer buffer(packets);
          (*read)(buffer.list(), nullptr);
        }
      },
      bytes);
  return queued ? noErr : kMIDIMessageSendErr;
}

OSStatus Server::received(MIDIEndpointRef source, const MIDIPacketList* list) {
  if (auto failure = enter("MIDIReceived", source)) return *failure;
  if (list == nullptr) return kMIDIMessageSendErr;
  {
    std::lock_guard lock(mutex_);
    Object* s = find(source);
    if (s == nullptr) return kMIDIUnknownEndpoint;
    if (s->kind != Kind::source || s->owner == 0) return kMIDIWrongEndpointType;
  }
  return postDelivery(source, readPacketList(list), std::nullopt);
}

// Both kinds of source data pass through here. Byte streams fill `packets` and leave `events`
// unset; Universal MIDI Packets come in `events` with their protocol and an empty `packets`.
// deliver chooses its conversion by whether `events` is set.
OSStatus Server::postDelivery(
    MIDIEndpointRef source, std::vector<Packet> packets,
    std::optional<std::pair<MIDIProtocolID, std::vector<EventPacket>>> events) {
  const size_t bytes = heldBytes(packets) + (events ? heldBytes(events->second) : 0);
  const bool queued = MIDIThread::shared().postDelivery(
      [this, source, packets = std::move(packets), events = std::move(events)] {
        deliver(source, packets, events);
      },
      bytes);
  return queued ? noErr : kMIDIMessageSendErr;
}

// Runs on the MIDI thread in three steps: it copies the connected ports under mutex_, builds the
// byte and event forms of the data, then calls each block without mutex_.
void Server::deliver(
    MIDIEndpointRef source, const std::vector<Packet>& packets,
    const std::optional<std::pair<MIDIProtocolID, std::vector<EventPacket>>>& events) {
  struct Target {
    MIDIPortRef port;
    std::shared_ptr<const MIDIReadBlock> read;
    std::shared_ptr<const MIDIReceiveBlock> receive;
    void* refCon;
  };
  std::vector<Target> targets;
  std::shared_ptr<ByteStreamConverter> converter;
  {
    std::lock_guard lock(mutex_);
    Object* s = find(source);
    // Data queued before its source was removed or taken offline is dropped here.
    if (s == nullptr || !s->online) return;
    converter = s->converter;
    for (const auto& [ref, o] : objects_) {
      if (o.kind != Kind::inputPort) continue;
      for (const auto& [connected, refCon] : o.connections) {
        if (connected == source) targets.push_back({ref, o.read, o.receive, refCon});
      }
    }
  }
  // Only the MIDI thread converts, so the converter's state needs no lock.
  std::vector<Packet> bytePackets;
  std::vector<EventPacket> eventPackets_;
  MIDIProtocolID protocol = kMIDIProtocol_1_0;
  if (events) {
    protocol = events->first;
    eventPackets_ = events->second;
    // With any other protocol bytePackets stays empty, and ports that read packet lists receive
    // nothing.
    if (protocol == kMIDIProtocol_1_0) {
      for (const auto& e : eventPackets_) bytePackets.push_back({e.timeStamp, umpToBytes(e.words)});
    }
  } else {
    bytePackets = packets;
    // Conversion happens even without a connected port, so the converter's state follows the whole
    // stream.
    for (const auto& p : packets) {
      auto split = eventPackets(p.timeStamp, converter->convert(p.bytes.data(), p.bytes.size()));
      eventPackets_.insert(eventPackets_.end(), split.begin(), split.end());
    }
  }
  std::optional<PacketListBuffer> byteList;
  std::optional<EventListBuffer> eventList;
  // Held across all the blocks so that waitForDelivery on another thread can wait for them. mutex_
  // is taken inside it, never around it.
  std::lock_guard delivering(deliveryMutex_);
  for (const auto& target : targets) {
    // A port disposed of since the targets were gathered (by another thread,
    // or by an earlier block of this delivery) receives nothing.
    {
      std::lock_guard lock(mutex_);
      // A port removed just after this test still gets this call; a disposing thread then waits
      // for it in waitForDelivery.
      if (find(target.port) == nullptr) continue;
    }
    if (target.receive && *target.receive) {
      // Built when a port first needs it and shared by the later ones. The list lives only until
      // this delivery ends, so a block that keeps data must copy it.
      if (!eventList) eventList.emplace(protocol, eventPackets_);
      (*target.receive)(eventList->list(), target.refCon);
    } else if (target.read && *target.read && !bytePackets.empty()) {
      if (!byteList) byteList.emplace(bytePackets);
      (*target.read)(byteList->list(), target.refCon);
    }
  }
}

// --- simulated hardware -------------------------------------------------------------

std::shared_ptr<SimulatedDevice> Server::plugIn(const DeviceDescription& description) {
  std::vector<std::shared_ptr<const MIDINotification>> messages;
  std::shared_ptr<SimulatedDevice> device;
  {
    // One lock covers the whole device, so other threads never see only one of its two endpoints.
    // The messages tell of the source, then the destination, then the setup change.
    std::lock_guard lock(mutex_);
    auto make = [&](bool source, std::optional<MIDIUniqueID> id) -> MIDIEndpointRef {
      // The owner is left unset, which marks the endpoint as hardware for send, received and
      // disposeEndpoint.
      Object endpoint;
      endpoint.kind = source ? Kind::source : Kind::destination;
      endpoint.properties[kMIDIPropertyName] = description.name;
      if (!description.manufacturer.empty()) {
        endpoint.properties[kMIDIPropertyManufacturer] = description.manufacturer;
      }
      if (!description.model.empty()) endpoint.properties[kMIDIPropertyModel] = description.model;
      // A requested identifier is honoured only if it is free. If two devices both ask for 7, the
      // first gets 7 and the second a fresh one.
      endpoint.properties[kMIDIPropertyUniqueID] =
          id && !uniqueIDTaken(*id, 0) ? *id : freshUniqueID();
      endpoint.properties[kMIDIPropertyDriverOwner] = std::string("com.brindlemoor.simulated");
      if (source) endpoint.converter = std::make_shared<ByteStreamConverter>();
      const MIDIEndpointRef ref = add(std::move(endpoint));
      messages.push_back(addRemoveMessage(true, ref, objects_.at(ref)));
      return ref;
    };
    const MIDIEndpointRef source =
        description.hasSource ? make(true, description.sourceUniqueID) : 0;
    const MIDIEndpointRef destination =
        description.hasDestination ? make(false, description.destinationUniqueID) : 0;
    if (description.loopback && source != 0 && destination != 0) {
      objects_.at(destination).loopbackSource = source;
    }
    messages.push_back(setupChanged());
    device = std::make_shared<SimulatedDevice>(description.name, source, destination);
    devices_.push_back(device);
  }
  notifyAll(std::move(messages));
  return device;
}

// Devices stay in devices_ after going offline, so the online test skips unplugged ones, and among
// equal names the first online one is answered. The source speaks for the device if there is one,
// otherwise the destination; with neither, no object is found and the device is passed over.
std::shared_ptr<SimulatedDevice> Server::device(const std::string& name) {
  std::lock_guard lock(mutex_);
  for (const auto& d : devices_) {
    if (d->name() != name) continue;
    const MIDIEndpointRef ref = d->source() != 0 ? d->source() : d->destination();
    Object* o = find(ref);
    if (o != nullptr && o->online) return d;
  }
  return nullptr;
}

OSStatus Server::deviceSend(MIDIEndpointRef source, std::vector<Packet> packets) {
  {
    std::lock_guard lock(mutex_);
    Object* s = find(source);
    if (s == nullptr || !s->online) return kMIDIObjectNotFound;
    if (s->kind != Kind::source) return kMIDIWrongEndpointType;
  }
  // One reading for the whole batch, so packets without a stamp share the same time. Packets that
  // carry a stamp keep it.
  const MIDITimeStamp now = hostTime();
  for (auto& p : packets) {
    if (p.timeStamp == 0) p.timeStamp = now;
  }
  return postDelivery(source, std::move(packets), std::nullopt);
}

OSStatus Server::deviceSendEvents(MIDIEndpointRef source, MIDIProtocolID protocol,
                                  std::vector<EventPacket> packets) {
  {
    std::lock_guard lock(mutex_);
    Object* s = find(source);
    if (s == nullptr || !s->online) return kMIDIObjectNotFound;
    if (s->kind != Kind::source) return kMIDIWrongEndpointType;
  }
  const MIDITimeStamp now = hostTime();
  for (auto& p : packets) {
    if (p.timeStamp == 0) p.timeStamp = now;
  }
  // The byte form is left empty; deliver derives it when the protocol is MIDI 1.0.
  return postDelivery(source, {}, std::make_pair(protocol, std::move(packets)));
}

std::vector<Packet> Server::deviceReceived(MIDIEndpointRef destination) {
  std::lock_guard lock(mutex_);
  Object* d = find(destination);
  return d == nullptr ? std::vector<Packet>{}
                     : std::vector<Packet>(d->received.begin(), d->received.end());
}

void Server::clearDeviceReceived(MIDIEndpointRef destination) {
  std::lock_guard lock(mutex_);
  if (Object* d = find(destination)) {
    d->received.clear();
    // The count must go back with the deque, or send would start dropping packets too early.
    d->receivedBytes = 0;
  }
}

void Server::setOnline(MIDIEndpointRef endpoint, bool online) {
  std::vector<std::shared_ptr<const MIDINotification>> messages;
  {
    std::lock_guard lock(mutex_);
    Object* e = find(endpoint);
    if (e == nullptr || e->online == online) return;
    e->online = online;
    // Drops what the converter carried over from earlier bytes, so a message cut off by the change
    // is not continued by what comes next. Destinations have no converter.
    if (e->converter) e->converter->reset();
    messages.push_back(
        propertyChanged(endpoint, objectType(e->kind == Kind::source), kMIDIPropertyOffline));
    messages.push_back(setupChanged());
  }
  notifyAll(std::move(messages));
}

bool Server::isOnline(MIDIEndpointRef endpoint) {
  std::lock_guard lock(mutex_);
  Object* e = find(endpoint);
  return e != nullptr && e->online;
}

OperatingSystemVersion Server::version() {
  std::lock_guard lock(mutex_);
  return version_;
}

void Server::setVersion(OperatingSystemVersion version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}

// --- test hooks ---------------------------------------------------------------------

void Server::injectFailure(std::string_view function, OSStatus status, int times) {
  std::lock_guard lock(mutex_);
  // Zero would never count down in enter and so would fail for good; it is taken as no failure at
  // all.
  if (times == 0) return;
  failures_.insert_or_assign(std::string(function), Failure{status, times});
}

void Server::clearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<testing::Call> Server::calls() {
  std::lock_guard lock(mutex_);
  return std::vector<testing::Call>(calls_.begin(), calls_.end());
}

void Server::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::string> Server::clientNames() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [ref, o] : objects_) {
    // createClient stores the name as a string and setInteger refuses to change its type, so at
    // and get find what they expect.
    if (o.kind == Kind::client)
      names.push_back(std::get<std::string>(o.properties.at(kMIDIPropertyName)));
  }
  return names;
}

std::vector<MIDIPortRef> Server::portsOf(MIDIClientRef client) {
  std::lock_guard lock(mutex_);
  std::vector<MIDIPortRef> ports;
  for (const auto& [ref, o] : objects_) {
    if (o.owner == client && (o.kind == Kind::inputPort || o.kind == Kind::outputPort)) {
      ports.push_back(ref);
    }
  }
  return ports;
}

std::vector<MIDIEndpointRef> Server::connectedSources(MIDIPortRef port) {
  std::lock_guard lock(mutex_);
  std::vector<MIDIEndpointRef> sources;
  if (Object* p = find(port)) {
    // Sources appear in the order they were connected, offline ones included.
    for (const auto& c : p->connections) sources.push_back(c.first);
  }
  return sources;
}

bool Server::exists(MIDIObjectRef object) {
  std::lock_guard lock(mutex_);
  return find(object) != nullptr;
}

// Returns the server to its starting state. The first flush lets queued tasks finish against the
// old objects; flush treats a call from the MIDI thread as a fatal error, so a block must not call
// reset.
void Server::reset() {
  MIDIThread::shared().flush();
  std::map<MIDIObjectRef, Object> objects;
  std::vector<std::shared_ptr<SimulatedDevice>> devices;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties the table before the old blocks are destroyed, so teardown code that calls
    // the server finds no old objects.
    objects.swap(objects_);
    devices.swap(devices_);
    // References start over, so one kept from before the reset may later name a different object.
    nextRef_ = kFirstRef;
    nextUniqueID_ = kFirstUniqueID;
    failures_.clear();
    calls_.clear();
    version_ = kDefaultVersion;
  }
  // The blocks (and whatever they hold) are released here, outside the lock;
  // a block may own objects whose teardown calls back into the server.
  objects.clear();
  devices.clear();
  // Teardown may have posted new tasks, and these are finished too before returning.
  MIDIThread::shared().flush();
}

}  // namespace platform::coremidi
