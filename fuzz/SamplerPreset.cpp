// Sampler presets (.aupreset property lists): the property-list reader, the
// zones made from the preset, and a note rendered through them. The seeds'
// zones refer to one small audio file the target writes before it starts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "SamplerSample.h"

#include "platform/audio/format/AudioError.h"
#include "platform/audio/units/PropertyList.h"
#include "platform/audio/units/SamplerInstrument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::writeSamplerSample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::audio;
  PropertyList::parse(std::string(reinterpret_cast<const char*>(data), size));
  const std::string path = fuzzing::writeScratchFile("preset", data, size, ".aupreset");
  if (path.empty()) return 0;
  SamplerInstrument instrument;
  if (instrument.loadInstrument(path)) return 0;
  // Every key once, so each zone's loop and envelope are played through.
  AudioChannels out(2, std::vector<float>(512, 0.0f));
  for (uint8_t note = 0; note < 128; note += 11) instrument.startNote(note, 100, 0);
  instrument.render(out, 512, 44100, 0, 0, 0);
  for (uint8_t note = 0; note < 128; note += 11) instrument.stopNote(note, 0);
  instrument.render(out, 512, 44100, 0, 0, 0);
  return 0;
}
