// The MIDI receive road for Universal MIDI Packet event lists: message
// lengths from their types, SysEx gathering across packets and lists, and
// dispatch to a listener. Input: [protocol byte] then event packets as
// [word count byte, at most 64][that many big-endian words]...
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "VoradEri/MIDI/MIDI.h"
#include "platform/coremidi/PacketList.h"

namespace {
struct Listener : VoradEri::MIDIListener {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::coremidi;
  static const auto midi = [] {
    auto m = VoradEri::MIDI::create();
    m->addListener(std::make_shared<Listener>());
    return m;
  }();
  fuzzing::FuzzInput input(data, size);
  MIDIProtocolID protocol = (input.byte() & 1) ? kMIDIProtocol_2_0 : kMIDIProtocol_1_0;
  std::vector<EventPacket> packets;
  for (uint64_t time = 1; !input.empty(); ++time) {
    EventPacket packet{time, {}};
    for (int n = input.byte() % 65; n > 0 && !input.empty(); --n) packet.words.push_back(input.word());
    packets.push_back(std::move(packet));
  }
  EventListBuffer list(protocol, packets);
  midi->handleEventList(list.list(), 1);
  return 0;
}
