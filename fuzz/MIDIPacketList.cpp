// The MIDI receive road for byte-stream packet lists: cutting packets into
// messages, SysEx gathering across packets and lists, and dispatch to a
// listener. Input: packets as [length byte][that many data bytes]...
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "VoradEri/MIDI/MIDI.h"
#include "platform/coremidi/PacketList.h"

namespace {
struct Listener : VoradEri::MIDIListener {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto midi = [] {
    auto m = VoradEri::MIDI::create();
    m->addListener(std::make_shared<Listener>());
    return m;
  }();
  fuzzing::FuzzInput input(data, size);
  std::vector<platform::coremidi::Packet> packets;
  for (uint64_t time = 1; !input.empty(); ++time)
    packets.push_back({time, input.take(input.byte())});
  platform::coremidi::PacketListBuffer list(packets);
  midi->handlePacketList(list.list(), 1);
  return 0;
}
