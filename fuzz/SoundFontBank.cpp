// SoundFont and DLS banks through the sampler's instrument: the bank read
// (our own structural check, then libfluidsynth), a program chosen from the melodic
// and the percussion bank, and a note rendered for a moment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "FuzzInput.h"

#include "platform/audio/units/SamplerInstrument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::audio;
  const std::string path = fuzzing::writeScratchFile("sound-font", data, size, ".sf2");
  if (path.empty()) return 0;
  SamplerInstrument instrument;
  for (const auto& [msb, program] : {std::pair<uint8_t, uint8_t>{121, 0}, {120, 0}, {121, 1}}) {
    if (instrument.loadSoundBank(path, program, msb, 0)) continue;
    AudioChannels out(2, std::vector<float>(256, 0.0f));
    instrument.startNote(60, 100, 0);
    instrument.render(out, 256, 44100, 0, 0, 0);
    instrument.stopNote(60, 0);
    instrument.render(out, 256, 44100, -6, 50, 30);
  }
  return 0;
}
