// What MIDI costs a sampler whose engine does not render: a MIDI sampler is
// attached to an engine that is never started, and note pairs (a note-on and
// its note-off in one packet) are sent to its destination through CoreMIDI
// as fast as the sender can, each pair its own MIDISend. Once the MIDI
// thread has delivered them all, prints the C heap's in-use bytes and the
// resident memory before and after, and what the unit dropped (not timed;
// peak memory from /usr/bin/time -v).
//
//   idle_midi [PAIRS]   (default 1,000,000)

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Nodes/Playback/AppleSampler/MIDISampler.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/coremidi/PacketList.h"
#include "platform/coremidi/Testing.h"

namespace {

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double heapMiB() {
  return static_cast<double>(::mallinfo2().uordblks) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  namespace cm = platform::coremidi;
  const long pairs = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  if (pairs <= 0) {
    std::fprintf(stderr, "usage: idle_midi [PAIRS]\n");
    return 2;
  }
  VoradEri::AudioEngine engine;
  auto sampler = std::make_shared<VoradEri::MIDISampler>("Sampler");
  engine.setOutput(sampler);  // attached, never started
  cm::MIDIClientRef client = 0;
  cm::MIDIPortRef port = 0;
  if (cm::MIDIClientCreateWithBlock("sender", &client, nullptr) != 0 ||
      cm::MIDIOutputPortCreate(client, "out", &port) != 0) {
    std::fprintf(stderr, "no MIDI client\n");
    return 1;
  }
  cm::testing::flush();
  const long rssBefore = residentKiB();
  const double heapBefore = heapMiB();
  const cm::PacketListBuffer pair({{0, {0x90, 60, 100, 0x80, 60, 0}}});
  long refused = 0;
  for (long i = 0; i < pairs; ++i) {
    if (cm::MIDISend(port, sampler->midiIn(), pair.list()) != 0) ++refused;
  }
  const double heapSent = heapMiB();
  cm::testing::flush();
  const long rssAfter = residentKiB();
  const double heapAfter = heapMiB();
  std::printf("%ld pairs, %ld sends refused\n", pairs, refused);
  std::printf("heap in use: %.1f MiB before, %.1f MiB once sent, %.1f MiB once delivered\n",
              heapBefore, heapSent, heapAfter);
  std::printf("resident: %ld KiB before, %ld KiB after (+%ld KiB)\n", rssBefore, rssAfter,
              rssAfter - rssBefore);
  std::printf("dropped by the unit: %llu\n",
              static_cast<unsigned long long>(sampler->internalAU()->droppedMIDIEventCount()));
  return 0;
}
