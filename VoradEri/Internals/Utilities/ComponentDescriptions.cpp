/*
 * Builds audio component descriptions from a type and a subtype. The text-based functions pack
 * their argument with fourCC, then go through componentDescription, which supplies the shared
 * manufacturer and flag.
 */
#include "VoradEri/Internals/Utilities/ComponentDescriptions.h"

namespace VoradEri {

using namespace platform::audio;

OSType fourCC(std::string_view code) {
  if (code.size() != 4) return 0;
  OSType result = 0;
  // Each step moves earlier bytes up by eight bits: "Vr" gives 0x56, then 0x5672. The unsigned
  // cast stops a byte above 0x7F from sign-extending over the bytes already packed.
  for (char byte : code) result = result << 8 | static_cast<uint8_t>(byte);
  return result;
}

AudioComponentDescription componentDescription(OSType type, OSType subType) {
  return {type, subType, libraryManufacturer, kAudioComponentFlag_SandboxSafe, 0};
}

AudioComponentDescription appleEffectDescription(OSType subType) {
  return {kAudioUnitType_Effect, subType, kAudioUnitManufacturer_Apple, 0, 0};
}

AudioComponentDescription musicEffectDescription(OSType musicEffectCode) {
  return componentDescription(kAudioUnitType_MusicEffect, musicEffectCode);
}

// Uses the music effect type, so it matches musicEffectDescription for the same code.
AudioComponentDescription effectDescription(std::string_view effect) {
  return componentDescription(kAudioUnitType_MusicEffect, fourCC(effect));
}

AudioComponentDescription mixerDescription(std::string_view mixer) {
  return componentDescription(kAudioUnitType_Mixer, fourCC(mixer));
}

AudioComponentDescription generatorDescription(std::string_view generator) {
  return componentDescription(kAudioUnitType_Generator, fourCC(generator));
}

AudioComponentDescription instrumentDescription(std::string_view instrument) {
  return componentDescription(kAudioUnitType_MusicDevice, fourCC(instrument));
}

}  // namespace VoradEri
