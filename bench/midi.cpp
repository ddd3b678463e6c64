// Decoding and dispatch of received MIDI: packet lists (byte streams) and
// event lists (Universal MIDI Packets) through the receive road to a listener;
// and sending a message through the output port.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/MIDI.h"
#include "platform/coremidi/PacketList.h"
#include "platform/coremidi/SimulatedDevice.h"
#include "platform/coremidi/Testing.h"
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

// One message built into its own packet list and sent to a simulated device;
// the argument is the message's length.
void SendMessage(benchmark::State& state) {
  Settings::setLoggingEnabled(false);
  cm::DeviceDescription description;
  description.name = "Bench Synth";
  description.hasSource = false;
  auto device = cm::SimulatedDevice::plugIn(description);
  auto midi = MIDI::create();
  midi->openOutput(description.name);
  const MIDIBytes message(static_cast<size_t>(state.range(0)), 0x01);
  int64_t sent = 0;
  for (auto _ : state) {
    midi->sendMessage(message);
    // The device keeps what it takes; empty it now and then.
    if (++sent % 1024 == 0) device->clearReceived();
  }
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * state.range(0));
  cm::testing::resetServer();
}
BENCHMARK(SendMessage)->Arg(3)->Arg(256)->Arg(65522);

}  // namespace
