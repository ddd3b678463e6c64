#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDIEndpointProperties.h"

namespace VoradEri {

namespace cm = platform::coremidi;

namespace {

template <typename F>
auto overDestinations(F f) {
  std::vector<decltype(f(MIDIEndpointRef{}))> result;
  const size_t n = cm::MIDIGetNumberOfDestinations();
  for (size_t i = 0; i < n; ++i) result.push_back(f(cm::MIDIGetDestination(i)));
  return result;
}

}  // namespace

std::vector<MIDI::Source> MIDI::listedSourcesLocked() const {
  std::vector<Source> sources;
  const size_t n = cm::MIDIGetNumberOfSources();
  for (size_t i = 0; i < n; ++i) {
    const MIDIEndpointRef ref = cm::MIDIGetSource(i);
    if (ref == 0 ||
        std::find(virtualOutputs_.begin(), virtualOutputs_.end(), ref) != virtualOutputs_.end()) {
      continue;
    }
    sources.push_back({ref, uniqueIDOf(ref), nameOf(ref)});
  }
  return sources;
}

std::vector<MIDIUniqueID> MIDI::inputUIDs() const {
  std::lock_guard lock(tablesMutex_);
  std::vector<MIDIUniqueID> uids;
  // An identifier that reads as 0 names no source (0 means every source).
  for (const auto& s : listedSourcesLocked()) {
    if (s.uid != 0) uids.push_back(s.uid);
  }
  return uids;
}

std::vector<std::string> MIDI::inputNames() const {
  std::lock_guard lock(tablesMutex_);
  std::vector<std::string> names;
  for (const auto& s : namedSourcesLocked()) names.push_back(s.name);
  return names;
}

std::vector<MIDI::Source> MIDI::namedSourcesLocked() const {
  auto sources = listedSourcesLocked();
  std::erase_if(sources, [](const Source& s) { return s.name.empty(); });
  return sources;
}

std::optional<std::string> MIDI::inputName(MIDIUniqueID uid) const {
  if (uid == 0) return std::nullopt;
  std::lock_guard lock(tablesMutex_);
  for (const auto& s : listedSourcesLocked()) {
    if (s.uid == uid) return s.name;
  }
  return std::nullopt;
}

MIDIUniqueID MIDI::inputUID(size_t index) const {
  const MIDIEndpointRef source = cm::MIDIGetSource(index);
  return source == 0 ? 0 : uniqueIDOf(source);
}

std::vector<MIDIUniqueID> MIDI::destinationUIDs() const {
  return overDestinations(uniqueIDOf);
}

std::vector<std::string> MIDI::destinationNames() const {
  return overDestinations(nameOf);
}

void MIDI::openInput(const std::string& name) {
  std::lock_guard lock(tablesMutex_);
  const auto sources = listedSourcesLocked();
  if (!name.empty()) {
    for (const auto& s : sources) {
      if (s.name == name) {
        openInputLocked(s.uid, {s});
        return;
      }
    }
    return;
  }
  // No source is listed without a name: the empty text opens every source
  // with an identifier, one at a time.
  for (const auto& s : sources) {
    if (s.uid != 0) openInputLocked(s.uid, {s});
  }
}

void MIDI::openInput(MIDIUniqueID uid) {
  std::lock_guard lock(tablesMutex_);
  std::vector<Source> matches;
  for (const auto& s : listedSourcesLocked()) {
    if (s.uid != 0 && (uid == 0 || s.uid == uid)) matches.push_back(s);
  }
  if (!matches.empty()) openInputLocked(uid, matches);
}

void MIDI::openInputAtIndex(size_t index) {
  std::lock_guard lock(tablesMutex_);
  const auto sources = namedSourcesLocked();
  if (index < sources.size()) openInputLocked(sources[index].uid, {sources[index]});
}

void MIDI::openInputLocked(MIDIUniqueID uid, const std::vector<Source>& sources) {
  // A second port for the same input would deliver every message twice.
  if (openInputs_.contains(uid)) return;
  auto self = shared_from_this();
  OpenInput record{{}, sources.back().name};
  // One port per source, as the platform's own walk makes them; all of them
  // stay together under `uid`, so closing it closes every one.
  for (const auto& s : sources) {
    cm::MIDIPortRef port = 0;
    cm::OSStatus status;
    if (cm::isOperatingSystemAtLeast(11, 0)) {
      status = cm::MIDIInputPortCreateWithProtocol(
          client_, inputPortName_, cm::kMIDIProtocol_1_0, &port,
          [self, uid](const cm::MIDIEventList* list, void*) { self->handleEventList(list, uid); });
    } else {
      status = cm::MIDIInputPortCreateWithBlock(
          client_, inputPortName_, &port,
          [self, uid](const cm::MIDIPacketList* list, void*) { self->handlePacketList(list, uid); });
    }
    if (status != cm::noErr) {
      Log(OSLog::general(), OSLogType::info, "openInput(uid:)",
          "Error creating MIDI Input Port: " + std::to_string(status));
    }
    cm::MIDIPortConnectSource(port, s.ref, nullptr);
    record.connections.push_back({port, s.ref});
    // The tables hold the last port and source under the key, as each one replaces the last.
    inputPorts_[uid] = port;
    endpoints_[uid] = s.ref;
  }
  openInputs_[uid] = std::move(record);
}

void MIDI::closeInput(MIDIUniqueID uid) {
  // The ports are disposed of once the lock is released: a dispose waits for
  // a delivery under way, and the listener it calls may call back into this
  // object (a thru that sends on what it hears, a look at the input list).
  std::vector<ClosedInput> closed;
  {
    std::lock_guard lock(tablesMutex_);
    std::optional<std::string> name;
    if (uid != 0) {
      for (const auto& s : listedSourcesLocked()) {
        if (s.uid == uid) {
          name = s.name;
          break;
        }
      }
    } else if (!openInputs_.empty()) {
      // 0 closes every recorded input, each under its own name.
      name = openInputs_.begin()->second.name;
    }
    if (!name) {
      Log(OSLog::midi(), OSLogType::info, "closeInput(uid:)",
          "Trying to close midi input " + std::to_string(uid) + ", but no name was found");
      return;
    }
    Log(OSLog::midi(), OSLogType::info, "closeInput(uid:)", "Closing MIDI Input '" + *name + "'");
    std::vector<MIDIUniqueID> keys;
    for (const auto& [key, record] : openInputs_) {
      if (uid == 0 || key == uid) keys.push_back(key);
    }
    for (MIDIUniqueID key : keys) {
      closed.push_back(closeInputLocked(key, uid == 0 ? openInputs_.at(key).name : *name));
    }
  }
  for (const auto& input : closed) disposeInput(input);
}

MIDI::ClosedInput MIDI::closeInputLocked(MIDIUniqueID key, std::string name) {
  ClosedInput closed{std::move(openInputs_.at(key)), std::move(name)};
  // Disconnected under the lock (that waits for nothing), so an open of the
  // same input on another thread never finds these ports still delivering.
  bool disconnected = true;
  for (const auto& [port, source] : closed.record.connections) {
    const cm::OSStatus status = cm::MIDIPortDisconnectSource(port, source);
    if (status != cm::noErr) {
      disconnected = false;
      Log(OSLog::midi(), OSLogType::error, "closeInput(uid:)",
          "Error disconnecting MIDI port: " + std::to_string(status));
    }
  }
  // The records go even when a disconnection failed: the ports are disposed
  // of next, and a record kept for a dead port would block opening it again.
  endpoints_.erase(key);
  inputPorts_.erase(key);
  openInputs_.erase(key);
  if (disconnected) {
    Log(OSLog::midi(), OSLogType::info, "closeInput(uid:)",
        "Disconnected " + closed.name + " and removed it from endpoints and input ports");
  }
  return closed;
}

void MIDI::disposeInput(const ClosedInput& closed) {
  bool disposed = true;
  for (const auto& [port, source] : closed.record.connections) {
    const cm::OSStatus status = cm::MIDIPortDispose(port);
    if (status != cm::noErr) {
      disposed = false;
      Log(OSLog::midi(), OSLogType::error, "closeInput(uid:)",
          "Error displosing  MIDI port: " + std::to_string(status));
    }
  }
  if (disposed) Log(OSLog::midi(), OSLogType::info, "closeInput(uid:)", "Disposed " + closed.name);
}

void MIDI::closeInput(const std::string& name) {
  if (name.empty()) return;  // no source is listed without a name
  std::optional<MIDIUniqueID> uid;
  {
    std::lock_guard lock(tablesMutex_);
    for (const auto& s : listedSourcesLocked()) {
      if (s.name == name) {
        uid = s.uid;
        break;
      }
    }
  }
  if (uid) closeInput(*uid);
}

void MIDI::closeInputAtIndex(size_t index) {
  std::optional<MIDIUniqueID> uid;
  {
    std::lock_guard lock(tablesMutex_);
    const auto sources = namedSourcesLocked();
    if (index < sources.size()) uid = sources[index].uid;
  }
  if (uid) closeInput(*uid);
}

void MIDI::closeAllInputs() {
  Log(OSLog::midi(), OSLogType::info, "closeAllInputs()", "Closing All Inputs");
  // Every current source, by its own identifier; an input whose source has
  // gone keeps its records until the source is back or closeInput() closes it.
  const size_t n = cm::MIDIGetNumberOfSources();
  for (size_t i = 0; i < n; ++i) closeInput(inputUID(i));
}

}  // namespace VoradEri
