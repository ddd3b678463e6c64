#include "VoradEri/MIDI/MIDIHelper.h"

namespace VoradEri {

std::string MIDIHelper::concatenatedDecimalText(const MIDIBytes& bytes) {
  std::string out;
  for (MIDIByte b : bytes) out += std::to_string(b);
  return out;
}

std::optional<std::string> MIDIHelper::utf8Text(const MIDIBytes& bytes) {
  // Strict UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
  for (size_t i = 0; i < bytes.size();) {
    const MIDIByte b = bytes[i];
    size_t extra;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + extra >= bytes.size()) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    i += extra + 1;
  }
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace VoradEri
