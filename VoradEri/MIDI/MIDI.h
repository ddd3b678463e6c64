#pragma once
// The library's MIDI object: one platform client named "VoradEri" with its
// notifications, the opened input ports, the output port and the
// destinations it sends to, the object's virtual ports, the registered
// listeners and transformers, and the SysEx gathering of the receive road.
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

#include <functional>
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

struct EndpointInfo;  // VoradEri/MIDI/EndpointInfo.h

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
  // platform's order, each list filtered by the source's own property: the
  // identifiers leave out sources whose identifier reads as 0, the names leave
  // out nameless sources. So the two lists are not parallel; the operations
  // below find a source by its own name or identifier, never by position.
  std::vector<MIDIUniqueID> inputUIDs() const;
  std::vector<std::string> inputNames() const;
  // The name of the listed source with that identifier ("" when it has
  // none); none for an identifier no listed source has, and for 0.
  std::optional<std::string> inputName(MIDIUniqueID uid) const;
  // The identifier of the platform's source at that position; 0 past the end.
  MIDIUniqueID inputUID(size_t index) const;
  std::vector<MIDIUniqueID> destinationUIDs() const;
  std::vector<std::string> destinationNames() const;

  // Opens the listed source of that name under its identifier ("" opens every
  // listed source with an identifier, each under its own); an unknown name
  // does nothing.
  void openInput(const std::string& name);
  // Opens the listed source with that identifier (0: every listed source with
  // an identifier, one port each, all recorded together under 0; inputPorts()
  // and endpoints() then show the last). An input already recorded is left as
  // it is. Received messages reach the listeners with `uid` as their port.
  void openInput(MIDIUniqueID uid);
  // Opens the source at that position of inputNames().
  void openInputAtIndex(size_t index);
  // Disconnects, disposes and forgets the ports recorded under `uid`, when a
  // listed source has that identifier (otherwise logs that no name was
  // found). 0 closes every recorded input, whether its source is there or not.
  void closeInput(MIDIUniqueID uid);
  void closeInput(const std::string& name);
  void closeInput() { closeInput(MIDIUniqueID{0}); }
  void closeInputAtIndex(size_t index);
  // Closes the input of every current source; an input whose source has gone
  // stays recorded (closeInput() closes it).
  void closeAllInputs();

  // --- outputs (MIDIOutputs.cpp) -------------------------------------------------
  // The one output port, 0 until an output is opened and again once the port
  // was disposed.
  MIDIPortRef outputPort() const;
  std::string outputPortName() const;
  void setOutputPortName(std::string name);
  // The platform's destinations less the object's own virtual inputs, in the
  // platform's order, each list filtered by the destination's own property
  // as the input lists are: no identifier 0 among the identifiers, no empty
  // text among the names.
  std::vector<MIDIUniqueID> outputUIDs() const;
  std::vector<std::string> outputNames() const;
  // The name of the listed destination with that identifier; "Unknown" when
  // there is none, for 0 and for a nameless destination.
  std::string outputName(MIDIUniqueID uid) const;
  // The identifier of the platform's destination at that position; 0 past the end.
  MIDIUniqueID outputUID(size_t index) const;

  // Creates the output port when there is none, then records the listed
  // destination with that identifier in endpoints() (0: every listed
  // destination of outputUIDs(), each under its own identifier). An unknown
  // identifier records nothing.
  void openOutput(MIDIUniqueID uid);
  void openOutput() { openOutput(MIDIUniqueID{0}); }
  // The listed destination of that name; an unknown name opens every one.
  void openOutput(const std::string& name);
  void openOutputAtIndex(size_t index);
  // Forgets the destination recorded under `uid`; when that empties
  // endpoints() (inputs included) the output port is disposed and forgotten.
  void closeOutput(MIDIUniqueID uid);
  // The listed destination of that name; an unknown name does nothing.
  void closeOutput(const std::string& name);
  void closeOutputAtIndex(size_t index);
  // Empties endpoints() (inputs' entries too); disposes nothing.
  void clearEndpoints();

  // Sends `data` as one packet with time stamp `offset` to the destinations
  // recorded under `endpointsUIDs` (absent: to every entry of endpoints(),
  // sources opened as inputs included) and, when the object has virtual
  // outputs, emits it from each of `virtualOutputPorts`. Refusals are logged
  // per target; a message past 65522 bytes is refused whole. Any thread; the
  // data is copied before the call returns.
  void sendMessage(
      const MIDIBytes& data, MIDITimeStamp offset = 0,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  // As sendMessage with the time stamp `time`; up to 65535 bytes.
  void sendMessageWithTime(
      const MIDIBytes& data, MIDITimeStamp time,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  // The event's data, now (its own time stamp is not used).
  void sendEvent(
      const MIDIEvent& event,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  // Channel messages, now; data bytes are sent as given, the channel's high
  // bits are dropped.
  void sendNoteOnMessage(
      MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel = 0,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  void sendNoteOffMessage(
      MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel = 0,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  void sendControllerMessage(
      MIDIByte controller, MIDIByte value, MIDIChannel channel = 0,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  // The 14-bit value, least significant seven bits first.
  void sendPitchBendMessage(
      MIDIWord value, MIDIChannel channel = 0,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  void sendNoteOnMessageWithTime(
      MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel, MIDITimeStamp time,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);
  void sendNoteOffMessageWithTime(
      MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel, MIDITimeStamp time,
      const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs = std::nullopt,
      const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts = std::nullopt);

  // --- virtual ports (MIDIVirtualPorts.cpp) -----------------------------------------
  // Virtual inputs are destinations every client sees; what they receive
  // reaches this object's listeners (no transformers, no status filter) with
  // the port's unique identifier. Virtual outputs are sources every client
  // sees; the object emits through them when a send names them.
  //
  // The k-th virtual port of a kind (counted over the object's life, refused
  // ones included) takes names[k] and uniqueIDs[k] when the lists reach that
  // far; otherwise "<client name> Input <n>" / " Output <n>" and a unique
  // identifier from the object's counter (inputs 2000000, 2000002, ...;
  // outputs 2000001, 2000003, ...), which never hands out a value twice. An
  // identifier the platform refuses is logged, and the port keeps (and
  // reports to listeners) the one the platform gave it. A count below 1 is
  // logged and creates nothing.
  void createVirtualPorts(
      int count = 1, const std::optional<std::vector<MIDIUniqueID>>& inputPortIDs = std::nullopt,
      const std::optional<std::vector<MIDIUniqueID>>& outputPortIDs = std::nullopt,
      const std::optional<std::vector<std::string>>& inputPortNames = std::nullopt,
      const std::optional<std::vector<std::string>>& outputPortNames = std::nullopt);
  void createVirtualInputPorts(
      int count = 1, const std::optional<std::vector<MIDIUniqueID>>& uniqueIDs = std::nullopt,
      const std::optional<std::vector<std::string>>& names = std::nullopt);
  void createVirtualOutputPorts(
      int count = 1, const std::optional<std::vector<MIDIUniqueID>>& uniqueIDs = std::nullopt,
      const std::optional<std::vector<std::string>>& names = std::nullopt);
  // Read from the platform at each call; placeholders and nameless ports are
  // left out.
  std::vector<MIDIUniqueID> virtualInputUIDs() const;
  std::vector<std::string> virtualInputNames() const;
  std::vector<MIDIUniqueID> virtualOutputUIDs() const;
  std::vector<std::string> virtualOutputNames() const;
  // Disposes every virtual port of the kind; the ones the platform refuses
  // to dispose are logged and kept, in their order, before the placeholder.
  void destroyVirtualInputPorts();
  void destroyVirtualOutputPorts();
  void destroyVirtualPorts();
  // The receive body of a virtual input (on the MIDI thread).
  void handleVirtualPacketList(const platform::coremidi::MIDIPacketList* packetList,
                               MIDIUniqueID inputUID);

  // --- endpoint information (MIDIEndpointInfos.cpp) -----------------------------------
  std::vector<EndpointInfo> destinationInfos() const;
  std::vector<EndpointInfo> sourceInfos() const;
  // The object's own virtual ports, placeholders left out.
  std::vector<EndpointInfo> virtualOutputInfos() const;
  std::vector<EndpointInfo> virtualInputInfos() const;
  // One description per endpoint the getter gives for 0 ..< count().
  static std::vector<EndpointInfo> endpointInfos(
      const std::function<size_t()>& count, const std::function<MIDIEndpointRef(size_t)>& endpoint);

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
  // The listed sources that have a name: the sources of inputNames().
  std::vector<Source> namedSourcesLocked() const;
  struct OpenInput {
    struct Connection {
      MIDIPortRef port;
      MIDIEndpointRef source;
    };
    std::vector<Connection> connections;  // one port per source
    std::string name;
  };
  void openInputLocked(MIDIUniqueID uid, const std::vector<Source>& sources);
  // Closing an input: disconnected and forgotten under the tables' mutex,
  // its ports disposed of after it is released (a dispose waits for a
  // delivery, whose listener may take that mutex).
  struct ClosedInput {
    OpenInput record;
    std::string name;
  };
  ClosedInput closeInputLocked(MIDIUniqueID uid, std::string name);
  void disposeInput(const ClosedInput& closed);
  void dispatch(std::vector<MIDIEvent> events, MIDIUniqueID inputUID);

  struct Destination {
    MIDIEndpointRef ref;
    MIDIUniqueID uid;
    std::string name;
  };
  // The platform's destinations less the object's virtual inputs; the
  // tables' mutex must be held.
  std::vector<Destination> listedDestinationsLocked() const;
  // The listed destinations that have a name: those of outputNames().
  std::vector<Destination> namedDestinationsLocked() const;
  std::string outputNameLocked(MIDIUniqueID uid) const;
  // Forgets the destination; answers the output port to dispose of (0 for
  // none) once the tables' mutex is released, with disposeOutputPort.
  [[nodiscard]] MIDIPortRef closeOutputLocked(MIDIUniqueID uid);
  void disposeOutputPort(MIDIPortRef port);
  void send(const MIDIBytes& data, MIDITimeStamp time,
            const std::optional<std::vector<MIDIUniqueID>>& endpointsUIDs,
            const std::optional<std::vector<MIDIEndpointRef>>& virtualOutputPorts,
            bool limitToSendMessageSize, const char* function);
  void createVirtualPortsOfKind(bool inputs, int count,
                                const std::optional<std::vector<MIDIUniqueID>>& uniqueIDs,
                                const std::optional<std::vector<std::string>>& names);
  void destroyVirtualPortsOfKind(bool inputs);

  const std::string clientName_ = "VoradEri";
  const std::string inputPortName_ = "MIDI In Port";

  mutable std::mutex tablesMutex_;
  MIDIClientRef client_ = 0;
  std::map<MIDIUniqueID, MIDIPortRef> inputPorts_;
  std::map<MIDIUniqueID, MIDIEndpointRef> endpoints_;
  std::map<MIDIUniqueID, OpenInput> openInputs_;
  std::vector<MIDIEndpointRef> virtualInputs_{0};
  std::vector<MIDIEndpointRef> virtualOutputs_{0};
  MIDIPortRef outputPort_ = 0;
  std::string outputPortName_ = "MIDI Out Port";
  MIDIUniqueID nextVirtualInputUID_ = 2'000'000;
  MIDIUniqueID nextVirtualOutputUID_ = 2'000'001;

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
