/*
 * Cuts platform MIDI packets into MIDIEvents. A MIDIPacketIterator moves one index through a
 * packet's bytes, decodes short messages itself and hands SysEx to beginSysEx and continueSysEx,
 * which report through `resume` where it goes on. An unfinished SysEx lives outside the iterator,
 * in the caller's gathering or the shared MIDI object. Packets of one source must therefore be
 * parsed in the order they arrive, each to its end, or the gathered bytes no longer join up.
 */
#include "VoradEri/MIDI/MIDIPacketParsing.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDIByteUtilities.h"

namespace VoradEri {

namespace cm = platform::coremidi;

MIDIPacketListIterator::MIDIPacketListIterator(const cm::MIDIPacketList* list)
    : count_(cm::MIDIPacketListGetCount(list)), current_(cm::MIDIPacketListFirst(list)) {}

const cm::MIDIPacket* MIDIPacketListIterator::next() {
  if (index_ >= count_) return nullptr;
  const cm::MIDIPacket* packet = current_;
  // Packets differ in size, so the next one can only be found from the current one.
  current_ = cm::MIDIPacketNext(packet);
  ++index_;
  return packet;
}

// The pointers refer into `list`, so the result must not be used after the list is gone.
std::vector<const cm::MIDIPacket*> packets(const cm::MIDIPacketList* list) {
  std::vector<const cm::MIDIPacket*> result;
  MIDIPacketListIterator it(list);
  while (const auto* packet = it.next()) result.push_back(packet);
  return result;
}

namespace detail {

PacketBytes packetBytes(const cm::MIDIPacket* packet) {
  return {cm::MIDIPacketGetTimeStamp(packet), cm::MIDIPacketGetData(packet),
          cm::MIDIPacketGetLength(packet)};
}

namespace {

// A status that ends a SysEx in progress: anything but F7 and real-time bytes.
bool cutsSysEx(MIDIByte b) {
  // Status 0x90 cuts a SysEx; 0xFE does not, since real-time bytes may fall inside one.
  return b >= 0x80 && b < 0xF8 && b != 0xF7;
}

// The shared MIDI object's gathering, or an endpoint's own.
class Gatherer {
 public:
  // `shared_` stays null when the caller has a gathering, so every method must test `own_` before
  // touching it.
  explicit Gatherer(SysExGathering* own) : own_(own) {
    if (!own_) shared_ = MIDI::sharedInstance();
  }
  bool isReceivingSysEx() const { return own_ ? own_->receiving : shared_->isReceivingSysEx(); }
  MIDIBytes incomingSysEx() const { return own_ ? own_->bytes : shared_->incomingSysEx(); }
  void startReceivingSysEx(const MIDIBytes& data) {
    if (!own_) return shared_->startReceivingSysEx(data);
    own_->receiving = true;
    own_->bytes = data;
  }
  void stopReceivingSysEx() {
    if (!own_) return shared_->stopReceivingSysEx();
    // Only the flag is cleared; the bytes stay until the next start replaces them.
    own_->receiving = false;
  }
  bool appendIncomingSysEx(const MIDIByte* bytes, size_t count) {
    if (!own_) return shared_->appendIncomingSysEx(bytes, count);
    // The limit counts F0 and F7 too: with two bytes of room left, two more fit and a third drops
    // the whole message. False tells the caller that nothing is left to deliver.
    if (own_->bytes.size() + count <= MIDI::maximumSysExLength) {
      own_->bytes.insert(own_->bytes.end(), bytes, bytes + count);
      return true;
    }
    own_->receiving = false;
    own_->bytes.clear();
    Log(OSLog::midi(), OSLogType::info, "init(continuationPacket:)",
        "SysEx message longer than " + std::to_string(MIDI::maximumSysExLength) +
            " bytes, dropped");
    return false;
  }

 private:
  SysExGathering* own_;
  std::shared_ptr<MIDI> shared_;
};

void logCutShort(MIDIByte status) {
  Log(OSLog::midi(), OSLogType::info, "init(packet:)",
      "SysEx message cut short by status " + hexString(status) + ", dropped");
}

}  // namespace

MIDIEvent beginSysEx(const PacketBytes& packet, size_t start, size_t& resume,
                     SysExGathering* gathering) {
  Gatherer state(gathering);
  Gatherer* midi = &state;
  MIDIEvent event;
  event.timeStamp = packet.timeStamp;
  for (size_t j = start + 1; j < packet.length; ++j) {
    const MIDIByte b = packet.bytes[j];
    if (b == 0xF7) {
      // For F0 7E 01 F7 90 with `start` 0, F7 is found at 3: the message is the first four bytes
      // and `resume` is 4, at the 90.
      MIDIBytes message(packet.bytes + start, packet.bytes + j + 1);
      // Start followed by stop leaves a caller's gathering holding the complete message with
      // receiving off. It has to precede the move below, which gives the bytes away.
      midi->startReceivingSysEx(message);
      midi->stopReceivingSysEx();
      event.data = std::move(message);
      resume = j + 1;
      return event;
    }
    if (cutsSysEx(b)) {
      logCutShort(b);
      // Not j + 1: the cutting status opens a message of its own and still has to be decoded.
      resume = j;
      return event;
    }
  }
  resume = packet.length;
  // The bytes are kept from F0 on, even if F0 is the packet's last byte, so that later pieces
  // complete a whole message.
  midi->startReceivingSysEx(MIDIBytes(packet.bytes + start, packet.bytes + packet.length));
  return event;
}

std::optional<MIDIEvent> continueSysEx(const PacketBytes& packet, size_t start, size_t& resume,
                                       SysExGathering* gathering) {
  Gatherer state(gathering);
  Gatherer* midi = &state;
  for (size_t j = start; j < packet.length; ++j) {
    const MIDIByte b = packet.bytes[j];
    if (b == 0xF7) {
      // Set before the append, so that parsing goes on behind the F7 even when the message turns
      // out too long.
      resume = j + 1;
      if (!midi->appendIncomingSysEx(packet.bytes + start, j + 1 - start)) return std::nullopt;
      MIDIEvent event = MIDIEvent::decode(midi->incomingSysEx(), packet.timeStamp, true);
      midi->stopReceivingSysEx();
      return event;
    }
    if (cutsSysEx(b)) {
      midi->appendIncomingSysEx(packet.bytes + start, j - start);
      logCutShort(b);
      // Without this, next() would see a SysEx still in progress, come back here with the same
      // status at `start`, and never advance.
      midi->stopReceivingSysEx();
      resume = j;
      return std::nullopt;
    }
  }
  midi->appendIncomingSysEx(packet.bytes + start, packet.length - start);
  resume = packet.length;
  return std::nullopt;
}

}  // namespace detail

MIDIPacketIterator::MIDIPacketIterator(const cm::MIDIPacket* packet, SysExGathering* gathering)
    : gathering_(gathering) {
  const auto p = detail::packetBytes(packet);
  timeStamp_ = p.timeStamp;
  bytes_ = p.bytes;
  length_ = p.length;
}

std::optional<MIDIEvent> MIDIPacketIterator::next() {
  const detail::PacketBytes p{timeStamp_, bytes_, length_};
  while (index_ < length_) {
    // Tested on every round: the flag may be set from an earlier packet, and once the SysEx ends
    // the remaining bytes are ordinary messages.
    if (gathering_ ? gathering_->receiving : MIDI::sharedInstance()->isReceivingSysEx()) {
      size_t resume = length_;
      auto event = detail::continueSysEx(p, index_, resume, gathering_);
      index_ = resume;
      if (event) return event;
      continue;
    }
    const MIDIByte s = bytes_[index_++];
    const size_t at = index_;
    // Clamps at the packet's end. With 90 3C as the whole packet, index_ goes from 1 to min(2, 3)
    // = 2, and the missing velocity reads as 0.
    auto take = [&](size_t n) { index_ = std::min(length_, index_ + n); };
    switch (s >> 4) {
      case 0x8:
      case 0x9:
      case 0xA:
      case 0xB:
      case 0xE:
        take(2);
        return MIDIEvent({s, p.at(at), p.at(at + 1)});
      case 0xC:
      case 0xD:
        take(1);
        return MIDIEvent({s, p.at(at)});
      default:
        break;
    }
    MIDIEvent event;
    event.timeStamp = timeStamp_;
    switch (s) {
      case 0xF1:
      case 0xF3:
        take(1);
        return MIDIEvent({s, p.at(at)});
      case 0xF2:
        take(2);
        return MIDIEvent({s, p.at(at), p.at(at + 1)});
      case 0xF0: {
        size_t resume = length_;
        // index_ is already past the status, so at - 1 is the position of F0.
        event = detail::beginSysEx(p, at - 1, resume, gathering_);
        index_ = resume;
        // The event has no data when the SysEx was cut short or is unfinished. Callers must not
        // take that for the end; only nullopt ends the packet.
        return event;
      }
      case 0xF6:
      case 0xF8:
      case 0xFA:
      case 0xFB:
      case 0xFC:
      case 0xFE:
      case 0xFF:
        event.data = {s};
        return event;
      case 0xF7:
        return event;
      default:  // a data byte where a status belongs, or an undefined status
        // Moving to the end makes later calls return none as well.
        index_ = length_;
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<MIDIEvent> events(const cm::MIDIPacket* packet) {
  std::vector<MIDIEvent> result;
  MIDIPacketIterator it(packet);
  while (auto event = it.next()) result.push_back(std::move(*event));
  return result;
}

}  // namespace VoradEri
