#pragma once
// The library's MIDI object: one platform client named "VoradEri" with its
// notifications, the opened input ports, the registered listeners and
// transformers, and the SysEx gathering of the receive road.
//
// Typical use (the application's):
//
//   auto midi = VoradEri::MIDI::create();
//   midi->addListener(delegate);                 // a std::shared_ptr<MIDIListener>
//   if (contains(midi->inputNames(), name)) midi->openInput(name);
//
// The listener's operations then run on the platform's MIDI thread.
//
// Every operation may be called from any thread. The tables (ports,
// endpoints, virtual ports) are guarded by a mutex; the listener and
// transformer lists are replaced as a whole, so the MIDI thread works on the
// list as it stood when a batch arrived; no lock is held while a listener or
// transformer runs. Failures are logged (category "midi" or "general"), never
// reported to the caller.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/MIDI/MIDIEvent.h"
#include "VoradEri/MIDI/MIDIListener.h"
#include "VoradEri/MIDI/MIDITransformer.h"
#include "VoradEri/MIDI/MIDITypes.h"
#include "platform/coremidi/CoreMIDI.h"

namespace VoradEri {

class MIDI : public std::enable_shared_from_this<MIDI> {
 public:
  // init(): logs "Initializing MIDI" and creates the platform client; a
  // failure is logged and the object is returned all the same. The client's
  // notification block keeps the object alive while the client exists.
  static std::shared_ptr<MIDI> create();

  // The library's own object, made on first read (thread-safe). Settable; a
  // null value makes the next read create a fresh one.
  static std::shared_ptr<MIDI> sharedInstance();
  static void setSharedInstance(std::shared_ptr<MIDI> instance);

  MIDI(const MIDI&) = delete;
  MIDI& operator=(const MIDI&) = delete;

  // --- fields ---------------------------------------------------------------
  MIDIClientRef client() const;
  const std::string& clientName() const { return clientName_; }
  const std::string& inputPortName() const { return inputPortName_; }
  std::map<MIDIUniqueID, MIDIPortRef> inputPorts() const;
  std::map<MIDIUniqueID, MIDIEndpointRef> endpoints() const;
  // The object's virtual destinations and sources, each list followed by a
  // placeholder 0.
  std::vector<MIDIEndpointRef> virtualInputs() const;
  std::vector<MIDIEndpointRef> virtualOutputs() const;
  std::vector<std::shared_ptr<MIDIListener>> listeners() const;
  std::vector<std::shared_ptr<MIDITransformer>> transformers() const;

  // --- SysEx gathering of the byte decoders (used on the shared object) -------
  bool isReceivingSysEx() const;
  MIDIBytes incomingSysEx() const;
  void startReceivingSysEx(const MIDIBytes& data);
  void stopReceivingSysEx();
  // Appends to the gathered bytes; false (and nothing kept) when the message
  // would grow past the limit, which also stops the gathering.
  bool appendIncomingSysEx(const MIDIByte* bytes, size_t count);
  static constexpr size_t maximumSysExLength = 64 * 1024;

  // --- listeners and transformers ---------------------------------------------
  void addListener(std::shared_ptr<MIDIListener> listener);
  // Removes every registration of that listener object.
  void removeListener(const std::shared_ptr<MIDIListener>& listener);
  void clearListeners();
  void addTransformer(std::shared_ptr<MIDITransformer> transformer);
  void removeTransformer(const std::shared_ptr<MIDITransformer>& transformer);
  void clearTransformers();

  // --- inputs -------------------------------------------------------------------
  // The platform's sources less the object's own virtual outputs, in the
  // platform's order; the two lists are parallel (a nameless source is "").
  std::vector<MIDIUniqueID> inputUIDs() const;
  std::vector<std::string> inputNames() const;
  // The name of the listed source with that identifier.
  std::optional<std::string> inputName(MIDIUniqueID uid) const;
  // The identifier of the platform's source at that position; 0 past the end.
  MIDIUniqueID inputUID(size_t index) const;
  std::vector<MIDIUniqueID> destinationUIDs() const;
  std::vector<std::string> destinationNames() const;

  // Opens the listed source of that name ("" opens every listed source, one
  // by one); an unknown name does nothing.
  void openInput(const std::string& name);
  // Opens the listed source with that identifier (0: every listed source,
  // through one port recorded under 0). An input already open is left as it
  // is. Received messages reach the listeners with `uid` as their port.
  void openInput(MIDIUniqueID uid);
  // Opens the source at that position of inputNames().
  void openInputAtIndex(size_t index);
  // Disconnects and disposes the input recorded under `uid` (0: every
  // recorded input) and forgets it, even when its source has gone.
  void closeInput(MIDIUniqueID uid);
  void closeInput(const std::string& name);
  void closeInput() { closeInput(MIDIUniqueID{0}); }
  void closeInputAtIndex(size_t index);
  // Closes the input of every current source, then every input still recorded.
  void closeAllInputs();

  // --- receive road ---------------------------------------------------------------
  void handleEventList(const platform::coremidi::MIDIEventList* eventList, MIDIUniqueID inputUID);
  void handlePacketList(const platform::coremidi::MIDIPacketList* packetList,
                        MIDIUniqueID inputUID);
  std::vector<MIDIEvent> processUMPMessages(const platform::coremidi::MIDIEventPacket* packet);
  MIDIBytes processUMPSysExMessage(const MIDIBytes& bytes);
  MIDIBytes incomigUMPSysExMessage() const;

  // --- dispatch ----------------------------------------------------------------------
  // Calls the operation of every listener that the event's status names.
  void handleMIDIMessage(const MIDIEvent& event, MIDIUniqueID inputUID);

 private:
  MIDI() = default;
  void createClient();
  void notify(const platform::coremidi::MIDINotification* message);

  struct Source {
    MIDIEndpointRef ref;
    MIDIUniqueID uid;
    std::string name;
  };
  // The platform's sources less the object's virtual outputs; the tables'
  // mutex must be held.
  std::vector<Source> listedSourcesLocked() const;
  struct OpenInput {
    MIDIPortRef port = 0;
    std::vector<MIDIEndpointRef> sources;
    std::string name;
  };
  void openInputLocked(MIDIUniqueID uid, const std::vector<Source>& sources);
  void closeInputLocked(MIDIUniqueID uid, std::string name);
  void dispatch(std::vector<MIDIEvent> events, MIDIUniqueID inputUID);

  const std::string clientName_ = "VoradEri";
  const std::string inputPortName_ = "MIDI In Port";

  mutable std::mutex tablesMutex_;
  MIDIClientRef client_ = 0;
  std::map<MIDIUniqueID, MIDIPortRef> inputPorts_;
  std::map<MIDIUniqueID, MIDIEndpointRef> endpoints_;
  std::map<MIDIUniqueID, OpenInput> openInputs_;
  std::vector<MIDIEndpointRef> virtualInputs_{0};
  std::vector<MIDIEndpointRef> virtualOutputs_{0};

  mutable std::mutex listMutex_;
  std::shared_ptr<const std::vector<std::shared_ptr<MIDIListener>>> listeners_ =
      std::make_shared<std::vector<std::shared_ptr<MIDIListener>>>();
  std::shared_ptr<const std::vector<std::shared_ptr<MIDITransformer>>> transformers_ =
      std::make_shared<std::vector<std::shared_ptr<MIDITransformer>>>();

  mutable std::mutex sysExMutex_;
  bool isReceivingSysEx_ = false;
  MIDIBytes incomingSysEx_;

  mutable std::mutex umpMutex_;
  MIDIBytes incomigUMPSysExMessage_;
  bool umpSysExInProgress_ = false;
};

}  // namespace VoradEri
