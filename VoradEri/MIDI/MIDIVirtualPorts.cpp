/*
 * Creates, lists and destroys the virtual MIDI endpoints of the client. Inputs and outputs share
 * one creation and one destruction routine, where a flag picks the log texts, the endpoint table
 * and the identifier counter. A table ends in a 0 placeholder, which the next creation fills and
 * destruction puts back. Packets arriving at an input go from the platform's callback to
 * handleMIDIMessage(), event by event, tagged with that port's identifier.
 */
#include <atomic>
#include <utility>

#include "VoradEri/Internals/ErrorHandling/CheckError.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/Int32ArraysEqual.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDIEndpointProperties.h"
#include "VoradEri/MIDI/MIDIPacketParsing.h"

namespace VoradEri {

namespace cm = platform::coremidi;

namespace {

constexpr const char* kCountError = "Error: Number of port to create can't be less than one)";

struct Kind {
  const char* create;    // function name of the creation
  const char* destroy;   // function name of the destruction
  // The spaces on both sides matter, as a default name is joined from client name, word and
  // number: a client called Synth gets "Synth Input 1".
  const char* word;      // " Input " or " Output "
  const char* portKind;  // in the log lines
};
constexpr Kind kInputs{"createVirtualInputPorts(count:uniqueIDs:names:)",
                       "destroyVirtualInputPorts()", " Input ", "Virtual Input Port"};
constexpr Kind kOutputs{"createVirtualOutputPorts(count:uniqueIDs:names:)",
                        "destroyVirtualOutputPorts()", " Output ", "Virtual Output Port"};

// Answers none both for a missing list and for one too short to reach slot k, so the caller falls
// back to its default for that port.
template <typename T>
std::optional<T> entry(const std::optional<std::vector<T>>& list, size_t k) {
  if (list && k < list->size()) return (*list)[k];
  return std::nullopt;
}

// Slots without an endpoint and identifiers read as 0 are left out, so the result can be shorter
// than the table and positions need not match.
std::vector<MIDIUniqueID> uidsOf(const std::vector<MIDIEndpointRef>& endpoints) {
  std::vector<MIDIUniqueID> uids;
  for (MIDIEndpointRef e : endpoints) {
    if (e == 0) continue;
    if (const MIDIUniqueID uid = uniqueIDOf(e); uid != 0) uids.push_back(uid);
  }
  return uids;
}

std::vector<std::string> namesOf(const std::vector<MIDIEndpointRef>& endpoints) {
  std::vector<std::string> names;
  for (MIDIEndpointRef e : endpoints) {
    if (e == 0) continue;
    if (std::string name = nameOf(e); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

void MIDI::createVirtualPorts(int count,
                              const std::optional<std::vector<MIDIUniqueID>>& inputPortIDs,
                              const std::optional<std::vector<MIDIUniqueID>>& outputPortIDs,
                              const std::optional<std::vector<std::string>>& inputPortNames,
                              const std::optional<std::vector<std::string>>& outputPortNames) {
  const char* function =
      "createVirtualPorts(count:inputPortIDs:outputPortIDs:inputPortNames:outputPortNames:)";
  // Checked here as well, so that a bad count logs one error and not one from each of the two
  // calls below.
  if (count < 1) {
    Log(OSLog::midi(), OSLogType::error, function, kCountError);
    return;
  }
  Log(OSLog::midi(), OSLogType::info, function,
      "Creating " + std::to_string(count) + " virtual input and output ports");
  // Inputs and outputs are made under separate locks, so another thread can see the new inputs
  // before the outputs exist.
  createVirtualInputPorts(count, inputPortIDs, inputPortNames);
  createVirtualOutputPorts(count, outputPortIDs, outputPortNames);
}

void MIDI::createVirtualInputPorts(int count,
                                   const std::optional<std::vector<MIDIUniqueID>>& uniqueIDs,
                                   const std::optional<std::vector<std::string>>& names) {
  createVirtualPortsOfKind(true, count, uniqueIDs, names);
}

void MIDI::createVirtualOutputPorts(int count,
                                    const std::optional<std::vector<MIDIUniqueID>>& uniqueIDs,
                                    const std::optional<std::vector<std::string>>& names) {
  createVirtualPortsOfKind(false, count, uniqueIDs, names);
}

void MIDI::createVirtualPortsOfKind(bool inputs, int count,
                                    const std::optional<std::vector<MIDIUniqueID>>& uniqueIDs,
                                    const std::optional<std::vector<std::string>>& names) {
  const Kind& kind = inputs ? kInputs : kOutputs;
  if (count < 1) {
    Log(OSLog::midi(), OSLogType::error, kind.create, kCountError);
    return;
  }
  // Held for the whole batch: the slot numbers and the identifier counter must not move while the
  // loop runs.
  std::lock_guard lock(tablesMutex_);
  auto& ports = inputs ? virtualInputs_ : virtualOutputs_;
  auto& nextUID = inputs ? nextVirtualInputUID_ : nextVirtualOutputUID_;
  // Default names count from the table's size: 1 when it holds just the placeholder, 3 once two
  // ports exist. Ports with a given name don't use up a number.
  size_t nameCounter = ports.size();
  // From {0} and a count of 2, slots 0 and 1 are filled and the table ends as {a, b, 0}. The
  // subtraction needs a table that is not empty.
  const size_t first = ports.size() - 1;  // the placeholder's slot is filled first
  for (size_t k = first; k < first + static_cast<size_t>(count); ++k) {
    ports.push_back(0);
    std::string name;
    // Both lists are indexed by table slot, not by place in this batch: with two ports already
    // there, k starts at 2 and reads entry 2.
    if (auto given = entry(names, k)) {
      name = *given;
    } else {
      name = clientName_ + kind.word + std::to_string(nameCounter++);
    }
    MIDIUniqueID uid;
    if (auto given = entry(uniqueIDs, k)) {
      uid = *given;
    } else {
      uid = nextUID;
      nextUID += 2;  // inputs take the even, outputs the odd identifiers
    }

    cm::MIDIEndpointRef endpoint = 0;
    cm::OSStatus status;
    // What the port reports as its input; set before anything can arrive.
    auto portUID = std::make_shared<std::atomic<MIDIUniqueID>>(uid);
    if (inputs) {
      // The block's strong reference keeps this object alive as long as the block exists. It
      // requires the object to be owned by a shared_ptr already.
      auto self = shared_from_this();
      status = cm::MIDIDestinationCreateWithBlock(
          client_, name, &endpoint, [self, portUID](const cm::MIDIPacketList* list, void*) {
            self->handleVirtualPacketList(list, portUID->load());
          });
    } else {
      status = cm::MIDISourceCreate(client_, name, &endpoint);
    }
    if (status != cm::noErr) {
      Log(OSLog::midi(), OSLogType::error, kind.create,
          "Error " + std::to_string(status) + " Creating " + kind.portKind + ":\n" + name +
              " --\n" + std::to_string(ports[k]));
      CheckError(status);
      // The slot keeps its 0, which listing and destruction skip, and an identifier drawn from the
      // counter is not given back.
      continue;
    }
    // Stored before the identifier is set, so that the port can be listed and destroyed even if
    // that step is refused.
    ports[k] = endpoint;
    status = cm::MIDIObjectSetIntegerProperty(endpoint, cm::kMIDIPropertyUniqueID, uid);
    if (status != cm::noErr) {
      const MIDIUniqueID actual = uniqueIDOf(endpoint);
      // The port stays in use under the identifier it really has. The value is atomic because the
      // receiving block may already be reading it on another thread.
      portUID->store(actual);
      Log(OSLog::midi(), OSLogType::error, kind.create,
          "Error " + std::to_string(status) + " Setting Unique ID " + std::to_string(uid) + " of " +
              kind.portKind + ":\n" + name + " --\nkeeps " + std::to_string(actual));
      CheckError(status);
    }
  }
}

std::vector<MIDIUniqueID> MIDI::virtualInputUIDs() const {
  return uidsOf(virtualInputs());
}

std::vector<std::string> MIDI::virtualInputNames() const {
  return namesOf(virtualInputs());
}

std::vector<MIDIUniqueID> MIDI::virtualOutputUIDs() const {
  return uidsOf(virtualOutputs());
}

std::vector<std::string> MIDI::virtualOutputNames() const {
  return namesOf(virtualOutputs());
}

void MIDI::destroyVirtualInputPorts() {
  destroyVirtualPortsOfKind(true);
}

void MIDI::destroyVirtualOutputPorts() {
  destroyVirtualPortsOfKind(false);
}

void MIDI::destroyVirtualPorts() {
  destroyVirtualInputPorts();
  destroyVirtualOutputPorts();
}

void MIDI::destroyVirtualPortsOfKind(bool inputs) {
  const Kind& kind = inputs ? kInputs : kOutputs;
  std::vector<MIDIEndpointRef> taken;
  {
    std::lock_guard lock(tablesMutex_);
    auto& ports = inputs ? virtualInputs_ : virtualOutputs_;
    if (int32ArraysEqual(ports, std::vector<MIDIEndpointRef>{0})) return;
    // Swapping in a fresh {0} under the lock hands each endpoint to a single caller, so two
    // destructions at once can't dispose of the same one.
    taken = std::exchange(ports, std::vector<MIDIEndpointRef>{0});
  }
  // Disposed of without the tables' mutex: a dispose may wait for a delivery
  // under way, whose listener may take it.
  std::vector<MIDIEndpointRef> kept;
  for (MIDIEndpointRef endpoint : taken) {
    // 0 stands for no endpoint: the placeholder, or a creation the platform refused.
    if (endpoint == 0) continue;
    const cm::OSStatus status = cm::MIDIEndpointDispose(endpoint);
    if (status == cm::noErr) continue;
    Log(OSLog::midi(), OSLogType::error, kind.destroy,
        "Error " + std::to_string(status) + " Destroying " + kind.portKind + ":\n" +
            nameOf(endpoint) + " --\n" + std::to_string(endpoint));
    kept.push_back(endpoint);
  }
  if (kept.empty()) return;
  // The ones refused stay, in their order, before any made meanwhile.
  std::lock_guard lock(tablesMutex_);
  auto& ports = inputs ? virtualInputs_ : virtualOutputs_;
  // Inserted in front to keep the placeholder last: a refused b and a current {c, 0} give {b, c,
  // 0}.
  ports.insert(ports.begin(), kept.begin(), kept.end());
}

void MIDI::handleVirtualPacketList(const cm::MIDIPacketList* packetList, MIDIUniqueID inputUID) {
  MIDIPacketListIterator walk(packetList);
  // One packet can yield several events, which are passed on one at a time; a null from next()
  // ends the walk.
  while (const cm::MIDIPacket* packet = walk.next()) {
    for (const auto& event : events(packet)) handleMIDIMessage(event, inputUID);
  }
}

}  // namespace VoradEri
