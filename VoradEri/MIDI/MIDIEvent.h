#pragma once
// One MIDI message: its bytes, with an optional position in beats, sample
// offset and platform time stamp. A plain value, safe to copy between threads.
//
// The decoders of received bytes (the packet forms) gather a SysEx message
// that spans packets in the shared MIDI object (MIDI::sharedInstance); the
// MIDI-file form never touches that state.

#include <optional>
#include <string>
#include <vector>

#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEvent.h"
#include "VoradEri/MIDI/MIDIStatus.h"
#include "VoradEri/MIDI/MIDISystemCommand.h"
#include "VoradEri/MIDI/MIDITypes.h"
#include "platform/coremidi/PacketList.h"

namespace VoradEri {

struct MIDIEvent {
  MIDIBytes data;
  std::optional<double> positionInBeats;
  std::optional<uint64_t> offset;
  std::optional<MIDITimeStamp> timeStamp;

  MIDIEvent() = default;
  // Decodes `bytes`: a channel message keeps its length with the data bytes'
  // top bit cleared, a system message is kept as it is, anything else gives
  // empty data (a meta-event type byte is logged). While the shared object
  // gathers SysEx, the bytes up to the first F7 (empty without one).
  explicit MIDIEvent(const MIDIBytes& bytes, std::optional<MIDITimeStamp> timeStamp = std::nullopt);

  // The first message of one packet of a list (bytes past its length read as
  // 0). A packet that starts a SysEx without ending it gives empty data and
  // starts the shared gathering.
  static MIDIEvent fromPacket(const platform::coremidi::MIDIPacket* packet);
  // A packet that arrives while the shared object gathers SysEx: the whole
  // message once the packet holds its F7, otherwise none.
  static std::optional<MIDIEvent> fromContinuationPacket(
      const platform::coremidi::MIDIPacket* packet);
  // None for an empty or meta event; a position in beats for ticks per beat
  // with a division above 0.
  static std::optional<MIDIEvent> fromFileEvent(const MIDIFileChunkEvent& fileEvent);
  // The same into `event`, reusing its storage (a reader of many events
  // allocates nothing per event); false, with `event` unspecified, where
  // fromFileEvent gives none.
  static bool readFileEvent(const MIDIFileChunkEvent& fileEvent, MIDIEvent& event);
  // One event per packet: the first message of each.
  static std::vector<MIDIEvent> events(const platform::coremidi::MIDIPacketList* packetList);
  // Messages of a MIDI-over-Bluetooth-LE packet (header, time stamps, running status).
  static std::vector<MIDIEvent> eventsFromTimestampedPacket(const MIDIBytes& packet);

  // Convenience constructors; the channel must be 0-15. They never read the
  // shared SysEx gathering.
  static MIDIEvent fromCommand(MIDISystemCommand command, MIDIByte byte1,
                               std::optional<MIDIByte> byte2 = std::nullopt);
  static MIDIEvent noteOn(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel);
  static MIDIEvent noteOff(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel);
  static MIDIEvent programChange(MIDIByte program, MIDIChannel channel);
  static MIDIEvent controllerChange(MIDIByte controller, MIDIByte value, MIDIChannel channel);

  std::optional<MIDIStatus> status() const;
  std::optional<MIDISystemCommand> command() const;
  std::optional<MIDIChannel> channel() const;
  std::optional<MIDINoteNumber> noteNumber() const;
  std::optional<MIDIWord> pitchbendAmount() const;
  int length() const { return static_cast<int>(data.size()); }
  // `data` in pieces of 256 bytes; ends with an empty piece when the count is
  // a multiple of 256 (one empty piece for no data).
  std::vector<MIDIBytes> dataChunks() const;
  std::string description() const;

  bool operator==(const MIDIEvent&) const = default;

  // init(data:timeStamp:) with the gathering state given rather than read.
  static MIDIEvent decode(const MIDIBytes& bytes, std::optional<MIDITimeStamp> timeStamp,
                          bool gatheringSysEx);
};

inline MIDIBytes messageData(const MIDIEvent& event) {
  return event.data;
}
inline std::string description(const MIDIEvent& event) {
  return event.description();
}

// A first byte 80-EF or one of F0 F1 F2 F3 F6 F7 F8 FA FB FC FE.
bool isUsableStatus(MIDIByte byte);

}  // namespace VoradEri
