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
  for (const auto& s : listedSourcesLocked()) uids.push_back(s.uid);
  return uids;
}

std::vector<std::string> MIDI::inputNames() const {
  std::lock_guard lock(tablesMutex_);
  std::vector<std::string> names;
  for (const auto& s : listedSourcesLocked()) names.push_back(s.name);
  return names;
}

std::optional<std::string> MIDI::inputName(MIDIUniqueID uid) const {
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
  if (name.empty()) {
    for (const auto& s : sources) openInputLocked(s.uid, {s});
    return;
  }
  for (const auto& s : sources) {
    if (s.name == name) {
      openInputLocked(s.uid, {s});
      return;
    }
  }
}

void MIDI::openInput(MIDIUniqueID uid) {
  std::lock_guard lock(tablesMutex_);
  std::vector<Source> matches;
  for (const auto& s : listedSourcesLocked()) {
    if (uid == 0 || s.uid == uid) matches.push_back(s);
  }
  if (!matches.empty()) openInputLocked(uid, matches);
}

void MIDI::openInputAtIndex(size_t index) {
  std::lock_guard lock(tablesMutex_);
  const auto sources = listedSourcesLocked();
  if (index < sources.size()) openInputLocked(sources[index].uid, {sources[index]});
}

void MIDI::openInputLocked(MIDIUniqueID uid, const std::vector<Source>& sources) {
  // A second port for the same input would deliver every message twice.
  if (openInputs_.contains(uid)) return;
  auto self = shared_from_this();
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
  OpenInput record{port, {}, sources.back().name};
  for (const auto& s : sources) {
    cm::MIDIPortConnectSource(port, s.ref, nullptr);
    record.sources.push_back(s.ref);
  }
  inputPorts_[uid] = port;
  endpoints_[uid] = sources.back().ref;
  openInputs_[uid] = std::move(record);
}

void MIDI::closeInput(MIDIUniqueID uid) {
  std::lock_guard lock(tablesMutex_);
  std::optional<std::string> name;
  for (const auto& s : listedSourcesLocked()) {
    if (s.uid == uid) {
      name = s.name;
      break;
    }
  }
  // An unplugged source still has the name it was opened under.
  if (auto it = openInputs_.find(uid); !name && it != openInputs_.end()) name = it->second.name;
  if (!name && uid == 0 && !openInputs_.empty()) name = openInputs_.begin()->second.name;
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
    closeInputLocked(key, uid == 0 ? openInputs_.at(key).name : *name);
  }
}

void MIDI::closeInputLocked(MIDIUniqueID key, std::string name) {
  const OpenInput record = openInputs_.at(key);
  bool disconnected = true;
  for (MIDIEndpointRef source : record.sources) {
    const cm::OSStatus status = cm::MIDIPortDisconnectSource(record.port, source);
    if (status != cm::noErr) {
      disconnected = false;
      Log(OSLog::midi(), OSLogType::error, "closeInput(uid:)",
          "Error disconnecting MIDI port: " + std::to_string(status));
    }
  }
  endpoints_.erase(key);
  inputPorts_.erase(key);
  openInputs_.erase(key);
  if (disconnected) {
    Log(OSLog::midi(), OSLogType::info, "closeInput(uid:)",
        "Disconnected " + name + " and removed it from endpoints and input ports");
  }
  const cm::OSStatus status = cm::MIDIPortDispose(record.port);
  if (status == cm::noErr) {
    Log(OSLog::midi(), OSLogType::info, "closeInput(uid:)", "Disposed " + name);
  } else {
    Log(OSLog::midi(), OSLogType::error, "closeInput(uid:)",
        "Error displosing  MIDI port: " + std::to_string(status));
  }
}

void MIDI::closeInput(const std::string& name) {
  std::optional<MIDIUniqueID> uid;
  {
    std::lock_guard lock(tablesMutex_);
    for (const auto& s : listedSourcesLocked()) {
      if (s.name == name) {
        uid = s.uid;
        break;
      }
    }
    for (auto it = openInputs_.begin(); !uid && it != openInputs_.end(); ++it) {
      if (it->second.name == name) uid = it->first;
    }
  }
  if (uid) closeInput(*uid);
}

void MIDI::closeInputAtIndex(size_t index) {
  std::optional<MIDIUniqueID> uid;
  {
    std::lock_guard lock(tablesMutex_);
    const auto sources = listedSourcesLocked();
    if (index < sources.size()) uid = sources[index].uid;
  }
  if (uid) closeInput(*uid);
}

void MIDI::closeAllInputs() {
  Log(OSLog::midi(), OSLogType::info, "closeAllInputs()", "Closing All Inputs");
  const size_t n = cm::MIDIGetNumberOfSources();
  for (size_t i = 0; i < n; ++i) closeInput(inputUID(i));
  // Inputs whose source has gone are closed by their record.
  std::vector<MIDIUniqueID> remaining;
  {
    std::lock_guard lock(tablesMutex_);
    for (const auto& [key, record] : openInputs_) remaining.push_back(key);
  }
  for (MIDIUniqueID key : remaining) closeInput(key);
}

}  // namespace VoradEri
