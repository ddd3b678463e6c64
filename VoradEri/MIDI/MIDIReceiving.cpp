/*
 * Turns incoming platform event lists and packet lists into MIDIEvents and delivers them to the
 * listeners. Both list handlers decode one packet at a time and pass the events to dispatch, which
 * runs the transformers and then calls handleMIDIMessage. A SysEx spread over several UMP messages
 * is collected in one buffer that outlasts the call, so its pieces must be processed in order,
 * beginning with the start piece. Packet lists gather theirs through events() instead.
 */
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDI.h"
#include "VoradEri/MIDI/MIDIPacketParsing.h"
#include "VoradEri/MIDI/UMPMessageType.h"

namespace VoradEri {

namespace cm = platform::coremidi;

void MIDI::dispatch(std::vector<MIDIEvent> events, MIDIUniqueID inputUID) {
  // Each transformer receives the whole output of the one before, so their order matters. They
  // also see events without data, which are filtered out only afterwards.
  for (const auto& transformer : transformers()) events = transformer->transform(std::move(events));
  for (const auto& event : events) {
    if (!event.data.empty() && isUsableStatus(event.data[0])) handleMIDIMessage(event, inputUID);
  }
}

void MIDI::handleEventList(const cm::MIDIEventList* eventList, MIDIUniqueID inputUID) {
  // Checked once for the list: with another protocol none of its packets is decoded.
  if (cm::MIDIEventListGetProtocol(eventList) != cm::kMIDIProtocol_1_0) {
    Log(OSLog::midi(), OSLogType::info, "openInput(uid:)",
        "Got unsupported MIDI 2.0 MIDIEventList, skipping");
    return;
  }
  const uint32_t count = cm::MIDIEventListGetCount(eventList);
  const cm::MIDIEventPacket* packet = cm::MIDIEventListFirst(eventList);
  for (uint32_t i = 0; i < count; ++i, packet = cm::MIDIEventPacketNext(packet)) {
    dispatch(processUMPMessages(packet), inputUID);
  }
}

// events() keeps an unfinished SysEx in the shared MIDI object, so a message can continue in the
// next packet or the next list.
void MIDI::handlePacketList(const cm::MIDIPacketList* packetList, MIDIUniqueID inputUID) {
  MIDIPacketListIterator walk(packetList);
  while (const cm::MIDIPacket* packet = walk.next()) dispatch(events(packet), inputUID);
}

std::vector<MIDIEvent> MIDI::processUMPMessages(const cm::MIDIEventPacket* packet) {
  std::vector<MIDIEvent> result;
  const MIDITimeStamp t = cm::MIDIEventPacketGetTimeStamp(packet);
  const uint32_t c = cm::MIDIEventPacketGetWordCount(packet);
  const char* function = "processUMPMessages(_:)";
  for (uint32_t i = 0; i < c;) {
    const uint32_t w = cm::MIDIEventPacketGetWord(packet, i);
    const auto type = static_cast<UMPMessageType>(w >> 28);
    const uint32_t words = static_cast<uint32_t>(wordCount(type));
    // Only a SysEx7 message reads its second word; the others are skipped unread.
    if (type == UMPMessageType::DataAndSysEx64bit && i + words > c) {
      Log(OSLog::midi(), OSLogType::info, function,
          "Dropped UMP message of type: " + optionalDescription(type) +
              " cut short by the end of its packet");
      // The rest of the packet is given up, but the messages decoded so far are still returned.
      break;
    }
    // The word 0x20903C64 has type 2 and the bytes 90 3C 64, a note on. The four bits after the
    // type, the group, are not read.
    const MIDIByte b1 = (w >> 16) & 0xFF, b2 = (w >> 8) & 0xFF, b3 = w & 0xFF;
    // 0: a MIDI 1.0 message of one word, 3: SysEx7, else the unsupported size in bits.
    switch (words == 1 && rawValue(type) <= 2 ? 0 : rawValue(type) == 3 ? 3 : words * 32) {
      case 0:
        // The event keeps all three bytes; how many a listener reads is its status's business.
        result.emplace_back(MIDIBytes{b1, b2, b3}, t);
        break;
      case 3: {
        const uint32_t w2 = cm::MIDIEventPacketGetWord(packet, i + 1);
        // b1 holds the piece's status and byte count; the other six are data, two from the first
        // word and four from the second.
        const MIDIBytes sysex{
            b1, b2, b3, MIDIByte(w2 >> 24), MIDIByte(w2 >> 16), MIDIByte(w2 >> 8), MIDIByte(w2)};
        // A piece that does not complete a message adds an event without data, which dispatch
        // later skips. A completed SysEx carries the time of the packet with its last piece.
        result.emplace_back(processUMPSysExMessage(sysex), t);
        break;
      }
      case 64:
        Log(OSLog::midi(), OSLogType::info, function,
            "Got unsupported 64 bit UMP message of type: " + optionalDescription(type));
        break;
      case 128:
        Log(OSLog::midi(), OSLogType::info, function,
            "Got unsupported 128 bit UMP message of type " + optionalDescription(type));
        break;
      case 32:
        Log(OSLog::midi(), OSLogType::info, function,
            "Got unsupported 32 bit UMP message of type: " + optionalDescription(type));
        break;
      default:
        Log(OSLog::midi(), OSLogType::info, function,
            "Got unsupported 96 bit UMP message of type: " + optionalDescription(type));
        break;
    }
    // Unsupported messages are stepped over by their full size too; otherwise their later words
    // would be read as new messages.
    i += words;
  }
  return result;
}

// Returns a complete message framed by F0 and F7, or nothing while one is unfinished or was
// dropped. SysEx7 pieces carry neither frame byte, so both are added here.
MIDIBytes MIDI::processUMPSysExMessage(const MIDIBytes& bytes) {
  const char* function = "processUMPSysExMessage(with:)";
  const MIDIByte h = bytes.empty() ? 0 : bytes[0];
  // 0x16 starts a message with six data bytes; 0x32 ends one with two.
  const size_t n = h & 0x0F;
  const int status = h >> 4;
  // A piece has room for six data bytes. This returns before the buffer is touched, so a message
  // in progress survives.
  if (n > 6) {
    Log(OSLog::midi(), OSLogType::info, function,
        "UMP SYSEX - Dropped SysEx7 message with " + std::to_string(n) + " data bytes");
    return {};
  }
  MIDIBytes payload;
  // Counts from 1 to skip the header byte. Only n bytes are taken, which leaves out the padding of
  // a short piece.
  for (size_t i = 1; i <= n; ++i) payload.push_back(i < bytes.size() ? bytes[i] : 0);
  auto log = [&](const char* text) { Log(OSLog::midi(), OSLogType::info, function, text); };
  // Guards the buffer and the in-progress flag together. The returns below copy the buffer while
  // the lock is still held.
  std::lock_guard lock(umpMutex_);
  auto& buffer = incomigUMPSysExMessage_;
  switch (status) {
    case 0:
      log("UMP SYSEX - Got complete SysEx message in one UMP packet");
      // Assigning, here and for a start piece, discards whatever an unfinished message had left.
      buffer = {0xF0};
      buffer.insert(buffer.end(), payload.begin(), payload.end());
      buffer.push_back(0xF7);
      umpSysExInProgress_ = false;
      return buffer;
    case 1:
      log("UMP SYSEX - Start receiving UMP SysEx messages");
      buffer = {0xF0};
      buffer.insert(buffer.end(), payload.begin(), payload.end());
      umpSysExInProgress_ = true;
      return {};
    case 2:
    case 3:
      log(status == 2 ? "UMP SYSEX - Continue receiving UMP SysEx messages"
                      : "UMP SYSEX - End of UMP SysEx messages");
      // The buffer keeps the last message after it ends, so without this test a stray piece would
      // be appended to it.
      if (!umpSysExInProgress_) {
        log("UMP SYSEX - Dropped a SysEx7 continuation without a start");
        return {};
      }
      // The 1 reserves room for the closing F7, also on a continue piece, so an accepted message
      // never exceeds the limit.
      if (buffer.size() + payload.size() + 1 > maximumSysExLength) {
        log("UMP SYSEX - Dropped a SysEx message longer than the limit");
        buffer.clear();
        umpSysExInProgress_ = false;
        return {};
      }
      buffer.insert(buffer.end(), payload.begin(), payload.end());
      if (status == 2) return {};
      buffer.push_back(0xF7);
      umpSysExInProgress_ = false;
      return buffer;
    default:
      log("UMP SYSEX - Got unsupported UMPSysEx7bitStatus");
      // The payload goes back without F0 and F7; a message in progress is left as it is.
      return payload;
  }
}

MIDIBytes MIDI::incomigUMPSysExMessage() const {
  std::lock_guard lock(umpMutex_);
  return incomigUMPSysExMessage_;
}

void MIDI::handleMIDIMessage(const MIDIEvent& event, MIDIUniqueID inputUID) {
  // The loop walks this local copy, so its sequence stays fixed during the callbacks.
  const auto snapshot = listeners();
  if (snapshot.empty()) return;
  const auto& d = event.data;
  const auto t = event.timeStamp;
  auto at = [&](size_t i) -> MIDIByte { return i < d.size() ? d[i] : 0; };
  for (const auto& listener : snapshot) {
    const MIDIByte s = at(0);
    const MIDIChannel channel = s & 0x0F;
    // Repeats the test in dispatch, so it only matters for calls that come from elsewhere. It logs
    // once for each listener.
    if (d.empty() || !isUsableStatus(s)) {
      Log(OSLog::midi(), OSLogType::info, "handleMIDIMessage(_:fromInput:)",
          "No usable status detected in handleMIDIMessage");
      continue;
    }
    switch (s >> 4) {
      case 0x8:
        listener->receivedMIDINoteOff(at(1), at(2), channel, inputUID, t);
        break;
      case 0x9:
        listener->receivedMIDINoteOn(at(1), at(2), channel, inputUID, t);
        break;
      case 0xA:
        listener->receivedMIDIPolyphonicAftertouch(at(1), at(2), channel, inputUID, t);
        break;
      case 0xB:
        listener->receivedMIDIControllerChange(at(1), at(2), channel, inputUID, t);
        break;
      case 0xC:
        listener->receivedMIDIProgramChange(at(1), channel, inputUID, t);
        break;
      case 0xD:
        listener->receivedMIDIChannelAftertouch(at(1), channel, inputUID, t);
        break;
      case 0xE:
        // The low seven bits come first: E0 00 40 gives 64 * 128 + 0 = 8192, the centre. A message
        // shorter than three bytes gives 0.
        listener->receivedMIDIPitchWheel(
            d.size() >= 3 ? static_cast<MIDIWord>(d[2] * 128 + d[1]) : MIDIWord{0}, channel,
            inputUID, t);
        break;
      default:
        // Passes all the bytes on, since system messages differ in length.
        listener->receivedMIDISystemCommand(d, inputUID, t);
        break;
    }
  }
}

}  // namespace VoradEri
