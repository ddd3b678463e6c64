#pragma once
// Four-character codes and the descriptions of the library's own audio units
// (manufacturer "VrdE", sandbox-safe) and of Apple's effects.

#include <cstdint>
#include <string_view>

#include "platform/audio/units/AudioComponentDescription.h"

namespace VoradEri {

using platform::audio::AudioComponentDescription;
using platform::audio::OSType;

// The code of a text of exactly four bytes, first byte most significant
// ("VrdE" is 0x56726445). Any other length gives 0, which names no unit.
OSType fourCC(std::string_view code);

inline constexpr OSType libraryManufacturer = 0x56726445;  // "VrdE"

// The library's unit of the given type and subtype.
AudioComponentDescription componentDescription(OSType type, OSType subType);
// Apple's effect ('aufx', 'appl', no flags) with the given subtype.
AudioComponentDescription appleEffectDescription(OSType subType);
// The library's music effect ('aumf') with the given subtype code.
AudioComponentDescription musicEffectDescription(OSType musicEffectCode);
// The library's units whose subtype is the code of a four-letter text.
AudioComponentDescription effectDescription(std::string_view effect);          // 'aumf'
AudioComponentDescription mixerDescription(std::string_view mixer);            // 'aumx'
AudioComponentDescription generatorDescription(std::string_view generator);    // 'augn'
AudioComponentDescription instrumentDescription(std::string_view instrument);  // 'aumu'

}  // namespace VoradEri
