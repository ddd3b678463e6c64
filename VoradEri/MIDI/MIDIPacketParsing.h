#pragma once
// Walking a platform packet list and cutting one packet into MIDIEvents.
//
// Each packet is read where it lies in its list, never past its `length`
// bytes; a message cut short by the end of its packet reads its missing
// bytes as 0. There is no running status: a data byte where a status is
// expected ends the packet's events. A system message inside a packet is
// made from its own position; a SysEx that does not end in its packet is
// gathered until a later packet brings its F7 (or a new status cuts it
// short, or it grows past MIDI::maximumSysExLength): in the shared MIDI
// object, or in a gathering of the caller's own, so that one endpoint's
// unfinished SysEx never swallows another endpoint's bytes.

#include <optional>
#include <vector>

#include "VoradEri/MIDI/MIDIEvent.h"
#include "platform/coremidi/PacketList.h"

namespace VoradEri {

// The packets of a list in order (makeIterator of a packet list).
class MIDIPacketListIterator {
 public:
  explicit MIDIPacketListIterator(const platform::coremidi::MIDIPacketList* list);
  // The next packet, or nullptr after the last.
  const platform::coremidi::MIDIPacket* next();

 private:
  uint32_t count_;
  uint32_t index_ = 0;
  const platform::coremidi::MIDIPacket* current_;
};

std::vector<const platform::coremidi::MIDIPacket*> packets(
    const platform::coremidi::MIDIPacketList* list);

// One endpoint's SysEx in progress. Used by one thread at a time (the
// endpoint's receive block).
struct SysExGathering {
  bool receiving = false;
  MIDIBytes bytes;
};

// The events of one packet in order (makeIterator of a packet).
class MIDIPacketIterator {
 public:
  // `gathering` (when given) holds the packet's endpoint's SysEx in
  // progress and must outlive the iterator; none uses the shared MIDI object.
  explicit MIDIPacketIterator(const platform::coremidi::MIDIPacket* packet,
                              SysExGathering* gathering = nullptr);
  // The next event, or none when the packet's events have ended.
  std::optional<MIDIEvent> next();

 private:
  MIDITimeStamp timeStamp_;
  const MIDIByte* bytes_;
  size_t length_;
  size_t index_ = 0;
  SysExGathering* gathering_;
};

std::vector<MIDIEvent> events(const platform::coremidi::MIDIPacket* packet);

namespace detail {

struct PacketBytes {
  MIDITimeStamp timeStamp = 0;
  const MIDIByte* bytes = nullptr;
  size_t length = 0;
  MIDIByte at(size_t i) const { return i < length ? bytes[i] : 0; }
};

PacketBytes packetBytes(const platform::coremidi::MIDIPacket* packet);

// A SysEx whose F0 stands at `start`: the whole message when its F7 is in the
// packet, else an empty event that starts the shared gathering. `resume` is
// where the packet's next message starts.
MIDIEvent beginSysEx(const PacketBytes& packet, size_t start, size_t& resume,
                     SysExGathering* gathering = nullptr);
// Bytes from `start` while the shared object gathers: the whole message at
// its F7, none before. `resume` is where the packet's next message starts
// (its length when the packet is used up).
std::optional<MIDIEvent> continueSysEx(const PacketBytes& packet, size_t start, size_t& resume,
                                       SysExGathering* gathering = nullptr);

}  // namespace detail

}  // namespace VoradEri
