/*
 * Sets up the client connection of a MIDI object and keeps the state its other operations share.
 * create() builds the object and registers its notification block; from then on notify() passes
 * platform notifications to the listeners registered at that moment. The port tables, the listener
 * and transformer lists, and the SysEx gathering are guarded by three separate mutexes, and the
 * getters hand out copies taken under them. Gathering runs from a start through any number of
 * appends to a stop, after which the bytes can still be read.
 */
#include "VoradEri/MIDI/MIDI.h"

#include <algorithm>
#include <utility>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

namespace cm = platform::coremidi;

namespace {
std::mutex sharedMutex;
std::shared_ptr<MIDI> sharedMIDI;
}  // namespace

// Works in two steps because shared_from_this() in createClient() throws until a shared_ptr owns
// the object, so the client cannot be made in the constructor.
std::shared_ptr<MIDI> MIDI::create() {
  std::shared_ptr<MIDI> midi(new MIDI);
  midi->createClient();
  return midi;
}

void MIDI::createClient() {
  Log(OSLog::midi(), OSLogType::info, "init()", "Initializing MIDI");
  cm::MIDIClientRef client = 0;
  // The block keeps the object alive for as long as the client exists.
  auto self = shared_from_this();
  // Runs without tablesMutex_, which is taken only to store the result; on failure client_ keeps
  // its 0.
  const cm::OSStatus status = cm::MIDIClientCreateWithBlock(
      clientName_, &client, [self](const cm::MIDINotification* message) { self->notify(message); });
  if (status != cm::noErr) {
    Log(OSLog::midi(), OSLogType::error, "init()",
        "Error creating MIDI client: " + std::to_string(status));
    return;
  }
  std::lock_guard lock(tablesMutex_);
  client_ = client;
}

std::shared_ptr<MIDI> MIDI::sharedInstance() {
  std::lock_guard lock(sharedMutex);
  // Creating under the lock lets two first readers share one object instead of each registering a
  // client.
  if (!sharedMIDI) sharedMIDI = create();
  return sharedMIDI;
}

void MIDI::setSharedInstance(std::shared_ptr<MIDI> instance) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the old
  // object's destructor runs with the mutex released.
  std::shared_ptr<MIDI> previous;
  std::lock_guard lock(sharedMutex);
  previous = std::exchange(sharedMIDI, std::move(instance));
}

void MIDI::notify(const cm::MIDINotification* message) {
  // A listener removed while this runs may still get this notification, since the loops below use
  // the copy.
  const auto snapshot = listeners();
  if (snapshot.empty() || message == nullptr) return;
  switch (message->messageID) {
    case cm::kMIDIMsgSetupChanged:
      for (const auto& l : snapshot) l->receivedMIDISetupChange();
      break;
    case cm::kMIDIMsgPropertyChanged: {
      // The id marks the message as the longer property change structure, so the cast belongs in
      // this case alone.
      const auto& change = *static_cast<const cm::MIDIObjectPropertyChangeNotification*>(message);
      for (const auto& l : snapshot) l->receivedMIDIPropertyChange(change);
      break;
    }
    default: {
      const cm::MIDINotification head{message->messageID, message->messageSize};
      for (const auto& l : snapshot) l->receivedMIDINotification(head);
      break;
    }
  }
}

MIDIClientRef MIDI::client() const {
  std::lock_guard lock(tablesMutex_);
  return client_;
}

std::map<MIDIUniqueID, MIDIPortRef> MIDI::inputPorts() const {
  std::lock_guard lock(tablesMutex_);
  return inputPorts_;
}

std::map<MIDIUniqueID, MIDIEndpointRef> MIDI::endpoints() const {
  std::lock_guard lock(tablesMutex_);
  return endpoints_;
}

std::vector<MIDIEndpointRef> MIDI::virtualInputs() const {
  std::lock_guard lock(tablesMutex_);
  return virtualInputs_;
}

std::vector<MIDIEndpointRef> MIDI::virtualOutputs() const {
  std::lock_guard lock(tablesMutex_);
  return virtualOutputs_;
}

// --- SysEx gathering ----------------------------------------------------------

bool MIDI::isReceivingSysEx() const {
  std::lock_guard lock(sysExMutex_);
  return isReceivingSysEx_;
}

MIDIBytes MIDI::incomingSysEx() const {
  std::lock_guard lock(sysExMutex_);
  return incomingSysEx_;
}

void MIDI::startReceivingSysEx(const MIDIBytes& data) {
  Log(OSLog::midi(), OSLogType::info, "startReceivingSysEx(with:)", "Starting to receive SysEx");
  std::lock_guard lock(sysExMutex_);
  isReceivingSysEx_ = true;
  incomingSysEx_ = data;
}

void MIDI::stopReceivingSysEx() {
  Log(OSLog::midi(), OSLogType::info, "stopReceivingSysEx()", "Done receiving SysEx");
  std::lock_guard lock(sysExMutex_);
  // Leaves the gathered bytes in place for incomingSysEx(); the next start replaces them.
  isReceivingSysEx_ = false;
}

bool MIDI::appendIncomingSysEx(const MIDIByte* bytes, size_t count) {
  {
    std::lock_guard lock(sysExMutex_);
    // With 65,530 bytes held, 6 more reach 65,536 and are kept, while 7 more drop the whole
    // message.
    if (incomingSysEx_.size() + count <= maximumSysExLength) {
      incomingSysEx_.insert(incomingSysEx_.end(), bytes, bytes + count);
      return true;
    }
    isReceivingSysEx_ = false;
    incomingSysEx_.clear();
  }
  Log(OSLog::midi(), OSLogType::info, "init(continuationPacket:)",
      "SysEx message longer than " + std::to_string(maximumSysExLength) + " bytes, dropped");
  return false;
}

// --- listeners and transformers -------------------------------------------------

std::vector<std::shared_ptr<MIDIListener>> MIDI::listeners() const {
  std::lock_guard lock(listMutex_);
  return *listeners_;
}

std::vector<std::shared_ptr<MIDITransformer>> MIDI::transformers() const {
  std::lock_guard lock(listMutex_);
  return *transformers_;
}

namespace {

// Replaces a shared list as a whole: readers keep the list they took.
template <typename T, typename Change>
void replace(std::mutex& mutex, std::shared_ptr<const std::vector<std::shared_ptr<T>>>& list,
             Change change) {
  // Holds the old list until the mutex is released, so a listener or transformer whose last
  // reference goes with it is destroyed outside the lock.
  std::shared_ptr<const std::vector<std::shared_ptr<T>>> previous;
  std::lock_guard lock(mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<T>>>(*list);
  change(*next);
  previous = std::exchange(list, std::move(next));
}

}  // namespace

void MIDI::addListener(std::shared_ptr<MIDIListener> listener) {
  if (!listener) return;
  replace(listMutex_, listeners_, [&](auto& l) { l.push_back(std::move(listener)); });
}

void MIDI::removeListener(const std::shared_ptr<MIDIListener>& listener) {
  if (!listener) return;
  replace(listMutex_, listeners_, [&](auto& l) {
    // Matches with the listener's own ==, which is why null is turned away above; transformers are
    // matched by pointer.
    std::erase_if(l, [&](const auto& registered) { return *registered == *listener; });
  });
}

void MIDI::clearListeners() {
  replace(listMutex_, listeners_, [](auto& l) { l.clear(); });
}

void MIDI::addTransformer(std::shared_ptr<MIDITransformer> transformer) {
  if (!transformer) return;
  replace(listMutex_, transformers_, [&](auto& l) { l.push_back(std::move(transformer)); });
}

void MIDI::removeTransformer(const std::shared_ptr<MIDITransformer>& transformer) {
  replace(listMutex_, transformers_, [&](auto& l) {
    std::erase_if(l, [&](const auto& registered) { return registered == transformer; });
  });
}

void MIDI::clearTransformers() {
  replace(listMutex_, transformers_, [](auto& l) { l.clear(); });
}

}  // namespace VoradEri
