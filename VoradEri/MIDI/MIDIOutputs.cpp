#include <algorithm>
#include <utility>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDIEndpointProperties.h"

namespace VoradEri {

namespace cm = platform::coremidi;

namespace {

// A list of one packet takes the 4-byte count, the packet's 10-byte header
// and its data.
constexpr size_t kListOverhead = cm::kMIDIPacketListHeaderSize + cm::kMIDIPacketHeaderSize;
constexpr size_t kLargestSendMessageList = 65536;

void logError(const char* function, const std::string& text) {
  Log(OSLog::midi(), OSLogType::error, function, text);
}

void logInfo(const char* function, const std::string& text) {
  Log(OSLog::midi(), OSLogType::info, function, text);
}

}  // namespace

std::vector<MIDI::Destination> MIDI::listedDestinationsLocked() const {
  std::vector<Destination> destinations;
  const size_t n = cm::MIDIGetNumberOfDestinations();
  for (size_t i = 0; i < n; ++i) {
    const MIDIEndpointRef ref = cm::MIDIGetDestination(i);
    // The object's own virtual inputs are known by reference, so a device
    // that shares a name or identifier with one of them is still listed.
    if (ref == 0 || std::ranges::find(virtualInputs_, ref) != virtualInputs_.end()) continue;
    destinations.push_back({ref, uniqueIDOf(ref), nameOf(ref)});
  }
  return destinations;
}

MIDIPortRef MIDI::outputPort() const {
  std::lock_guard lock(tablesMutex_);
  return outputPort_;
}

std::string MIDI::outputPortName() const {
  std::lock_guard lock(tablesMutex_);
  return outputPortName_;
}

void MIDI::setOutputPortName(std::string name) {
  std::lock_guard lock(tablesMutex_);
  outputPortName_ = std::move(name);
}

std::vector<MIDI::Destination> MIDI::namedDestinationsLocked() const {
  auto destinations = listedDestinationsLocked();
  std::erase_if(destinations, [](const Destination& d) { return d.name.empty(); });
  return destinations;
}

std::vector<MIDIUniqueID> MIDI::outputUIDs() const {
  std::lock_guard lock(tablesMutex_);
  std::vector<MIDIUniqueID> uids;
  for (const auto& d : listedDestinationsLocked()) {
    if (d.uid != 0) uids.push_back(d.uid);
  }
  return uids;
}

std::vector<std::string> MIDI::outputNames() const {
  std::lock_guard lock(tablesMutex_);
  std::vector<std::string> names;
  for (const auto& d : namedDestinationsLocked()) names.push_back(d.name);
  return names;
}

std::string MIDI::outputName(MIDIUniqueID uid) const {
  std::lock_guard lock(tablesMutex_);
  return outputNameLocked(uid);
}

std::string MIDI::outputNameLocked(MIDIUniqueID uid) const {
  // 0 is no destination's identifier; a nameless destination has no name to give.
  if (uid == 0) return "Unknown";
  for (const auto& d : listedDestinationsLocked()) {
    if (d.uid == uid) return d.name.empty() ? "Unknown" : d.name;
  }
  return "Unknown";
}

MIDIUniqueID MIDI::outputUID(size_t index) const {
  const MIDIEndpointRef destination = cm::MIDIGetDestination(index);
  return destination == 0 ? 0 : uniqueIDOf(destination);
}

// --- opening and closing ----------------------------------------------------------

void MIDI::openOutput(MIDIUniqueID uid) {
  std::lock_guard lock(tablesMutex_);
  if (outputPort_ == 0) {
    cm::MIDIPortRef port = 0;
    if (cm::MIDIOutputPortCreate(client_, outputPortName_, &port) != cm::noErr) {
      logError("openOutput(uid:)", "Unable to create MIDIOutputPort");
      return;
    }
    outputPort_ = port;
  }
  for (const auto& d : listedDestinationsLocked()) {
    if (d.uid == 0) continue;  // recorded under 0 it would stand for every input
    if (uid == 0) {
      endpoints_[d.uid] = d.ref;
    } else if (d.uid == uid) {
      endpoints_[uid] = d.ref;
      return;
    }
  }
}

void MIDI::openOutput(const std::string& name) {
  std::optional<MIDIUniqueID> uid;
  {
    std::lock_guard lock(tablesMutex_);
    for (const auto& d : namedDestinationsLocked()) {
      if (d.name == name) {
        uid = d.uid;
        break;
      }
    }
  }
  openOutput(uid.value_or(0));
}

void MIDI::openOutputAtIndex(size_t index) {
  std::optional<MIDIUniqueID> uid;
  {
    std::lock_guard lock(tablesMutex_);
    const auto destinations = namedDestinationsLocked();
    if (index < destinations.size()) uid = destinations[index].uid;
  }
  if (uid) openOutput(*uid);
}

void MIDI::closeOutput(MIDIUniqueID uid) {
  MIDIPortRef port = 0;
  {
    std::lock_guard lock(tablesMutex_);
    port = closeOutputLocked(uid);
  }
  disposeOutputPort(port);
}

MIDIPortRef MIDI::closeOutputLocked(MIDIUniqueID uid) {
  const char* function = "closeOutput(uid:)";
  const std::string name = outputNameLocked(uid);
  logInfo(function, "Closing MIDI Output '" + name + "'");
  if (endpoints_.erase(uid) == 0) return 0;
  logInfo(function, "Disconnected " + name + " and removed it from endpoints");
  if (!endpoints_.empty()) return 0;
  // A later open makes a new port rather than sending through the dead one.
  return std::exchange(outputPort_, 0);
}

void MIDI::disposeOutputPort(MIDIPortRef port) {
  // Called without the tables' mutex: a dispose waits for a delivery under
  // way, whose listener may take it.
  if (port == 0) return;
  const cm::OSStatus status = cm::MIDIPortDispose(port);
  if (status != cm::noErr) {
    logError("closeOutput(uid:)", "Error disposing  MIDI Output port: " + std::to_string(status));
    // The port lives on: it stays the output port unless a new one was made meanwhile.
    std::lock_guard lock(tablesMutex_);
    if (outputPort_ == 0) outputPort_ = port;
    return;
  }
  logInfo("closeOutput(uid:)", "Disposed MIDI Output port");
}

void MIDI::closeOutput(const std::string& name) {
  MIDIPortRef port = 0;
  {
    std::lock_guard lock(tablesMutex_);
    for (const auto& d : namedDestinationsLocked()) {
      if (d.name == name) {
        port = closeOutputLocked(d.uid);
        break;
      }
    }
  }
  disposeOutputPort(port);
}

void MIDI::closeOutputAtIndex(size_t index) {
  MIDIPortRef port = 0;
  {
    std::lock_guard lock(tablesMutex_);
    const auto destinations = namedDestinationsLocked();
    if (index < destinations.size()) port = closeOutputLocked(destinations[index].uid);
  }
  disposeOutputPort(port);
}

void MIDI::clearEndpoints() {
  std::lock_guard lock(tablesMutex_);
  endpoints_.clear();
}

// --- sending ------------------------------------------------------------------------

void MIDI::send(const MIDIBytes& data, MIDITimeStamp time,
                const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
                const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts,
                bool limitToSendMessageSize, const char* function) {
  const size_t listSize = data.size() + kListOverhead;
  if (limitToSendMessageSize && listSize > kLargestSendMessageList) {
    logError(function,
             "error sending midi : data array is too large, requires a buffer larger than 65536");
    return;
  }
  // Sized to the message, so the list never claims room it does not have.
  std::vector<unsigned char> buffer(listSize, 0);
  auto* list = reinterpret_cast<cm::MIDIPacketList*>(buffer.data());
  cm::MIDIPacket* packet = cm::MIDIPacketListInit(list);
  if (cm::MIDIPacketListAdd(list, listSize, packet, time, data.size(), data.data()) == nullptr) {
    logError(function, "error sending midi: Failed to add packet to packet list.");
    return;
  }

  // Targets and port as they stand now; the platform is called without the lock.
  std::vector<MIDIEndpointRef> targets;
  MIDIPortRef port = 0;
  bool hasVirtualOutputs = false;
  {
    std::lock_guard lock(tablesMutex_);
    if (!endpointsUIDs) {
      for (const auto& [uid, ref] : endpoints_) targets.push_back(ref);
    } else {
      for (MIDIUniqueID uid : *endpointsUIDs) {
        if (auto it = endpoints_.find(uid); it != endpoints_.end()) targets.push_back(it->second);
      }
    }
    port = outputPort_;
    hasVirtualOutputs = virtualOutputs_ != std::vector<MIDIEndpointRef>{0};
  }
  for (MIDIEndpointRef target : targets) {
    const cm::OSStatus status = cm::MIDISend(port, target, list);
    if (status != cm::noErr) logError(function, "error sending midi: " + std::to_string(status));
  }
  if (hasVirtualOutputs && virtualOutputPorts) {
    for (MIDIEndpointRef source : *virtualOutputPorts) cm::MIDIReceived(source, list);
  }
}

void MIDI::sendMessage(const MIDIBytes& data, MIDITimeStamp offset,
                       const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
                       const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  send(data, offset, endpointsUIDs, virtualOutputPorts, true,
       "sendMessage(_:offset:endpointsUIDs:virtualOutputPorts:)");
}

void MIDI::sendMessageWithTime(
    const MIDIBytes& data, MIDITimeStamp time,
    const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
    const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  send(data, time, endpointsUIDs, virtualOutputPorts, false,
       "sendMessageWithTime(_:time:endpointsUIDs:virtualOutputPorts:)");
}

void MIDI::sendEvent(const MIDIEvent& event,
                     const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
                     const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  sendMessage(event.data, 0, endpointsUIDs, virtualOutputPorts);
}

namespace {
MIDIByte status(MIDIByte base, MIDIChannel channel) {
  return static_cast<MIDIByte>(base + (channel & 0x0F));
}
}  // namespace

void MIDI::sendNoteOnMessage(
    MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel,
    const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
    const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  sendMessage({status(0x90, channel), noteNumber, velocity}, 0, endpointsUIDs, virtualOutputPorts);
}

void MIDI::sendNoteOffMessage(
    MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel,
    const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
    const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  sendMessage({status(0x80, channel), noteNumber, velocity}, 0, endpointsUIDs, virtualOutputPorts);
}

void MIDI::sendControllerMessage(
    MIDIByte controller, MIDIByte value, MIDIChannel channel,
    const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
    const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  sendMessage({status(0xB0, channel), controller, value}, 0, endpointsUIDs, virtualOutputPorts);
}

void MIDI::sendPitchBendMessage(
    MIDIWord value, MIDIChannel channel,
    const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
    const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  sendMessage({status(0xE0, channel), static_cast<MIDIByte>(value & 0x7F),
               static_cast<MIDIByte>((value >> 7) & 0x7F)},
              0, endpointsUIDs, virtualOutputPorts);
}

void MIDI::sendNoteOnMessageWithTime(
    MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel, MIDITimeStamp time,
    const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
    const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  sendMessageWithTime({status(0x90, channel), noteNumber, velocity}, time, endpointsUIDs,
                      virtualOutputPorts);
}

void MIDI::sendNoteOffMessageWithTime(
    MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel, MIDITimeStamp time,
    const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
    const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts) {
  sendMessageWithTime({status(0x80, channel), noteNumber, velocity}, time, endpointsUIDs,
                      virtualOutputPorts);
}

}  // namespace VoradEri
