// Decoding and dispatch of received MIDI: packet lists (byte streams) and
// event lists (Universal MIDI Packets) through the receive road to a listener.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/MIDI.h"
#include "platform/coremidi/PacketList.h"
#include "platform/coremidi/UniversalPackets.h"

namespace {

using namespace VoradEri;
namespace cm = platform::coremidi;

class Counter : public MIDIListener {
 public:
  void receivedMIDIControllerChange(MIDIByte, MIDIByte v, MIDIChannel, std::optional<MIDIUniqueID>,
                                    std::optional<MIDITimeStamp>) override {
    sum += v;
  }
  void receivedMIDINoteOn(MIDINoteNumber n, MIDIVelocity, MIDIChannel, std::optional<MIDIUniqueID>,
                          std::optional<MIDITimeStamp>) override {
    sum += n;
  }
  void receivedMIDISystemCommand(const MIDIBytes& d, std::optional<MIDIUniqueID>,
                                 std::optional<MIDITimeStamp>) override {
    sum += d.size();
  }
  uint64_t sum = 0;
};

// 256 packets, each a control change, a note on and a clock: 768 events.
std::vector<cm::Packet> stream() {
  std::vector<cm::Packet> packets;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<MIDIByte>(i & 0x7F);
    packets.push_back({static_cast<MIDITimeStamp>(i), {0xB0, 0x07, v, 0x90, v, 0x40, 0xF8}});
  }
  return packets;
}

std::shared_ptr<MIDI> midiWithCounter(const std::shared_ptr<Counter>& counter) {
  Settings::setLoggingEnabled(false);
  auto midi = MIDI::create();
  midi->addListener(counter);
  return midi;
}

void PacketListRoad(benchmark::State& state) {
  auto counter = std::make_shared<Counter>();
  auto midi = midiWithCounter(counter);
  cm::PacketListBuffer list(stream());
  for (auto _ : state) midi->handlePacketList(list.list(), 42);
  benchmark::DoNotOptimize(counter->sum);
  state.SetItemsProcessed(state.iterations() * 768);
}
BENCHMARK(PacketListRoad);

void EventListRoad(benchmark::State& state) {
  auto counter = std::make_shared<Counter>();
  auto midi = midiWithCounter(counter);
  cm::ByteStreamConverter converter;
  std::vector<cm::EventPacket> events;
  for (const auto& p : stream()) {
    events.push_back({p.timeStamp, converter.convert(p.bytes.data(), p.bytes.size())});
  }
  cm::EventListBuffer list(cm::kMIDIProtocol_1_0, events);
  for (auto _ : state) midi->handleEventList(list.list(), 42);
  benchmark::DoNotOptimize(counter->sum);
  state.SetItemsProcessed(state.iterations() * 768);
}
BENCHMARK(EventListRoad);

}  // namespace
