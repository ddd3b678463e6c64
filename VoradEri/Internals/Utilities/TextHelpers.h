#pragma once

#include <string>
#include <string_view>

namespace VoradEri {

// A space before each ASCII capital, white space trimmed from both ends, then
// each word capitalised and the rest lower-cased: "reverbMix" gives "Reverb
// Mix". Invalid UTF-8 comes out as U+FFFD.
std::string spacedAndCapitalized(std::string_view text);

// `text` as valid UTF-8: each byte that begins no valid sequence becomes
// U+FFFD; valid text comes back unchanged.
std::string validUTF8(std::string_view text);

}  // namespace VoradEri
