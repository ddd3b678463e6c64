// A stored key command: decoding its JSON, and what is shown and registered
// for one that decodes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "application/KeyCommandData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Brindlemoor::KeyCommandData;
  try {
    KeyCommandData command = KeyCommandData::decodeJSON(std::span<const uint8_t>(data, size));
    (void)command.keyCommandDescription();
    (void)command.carbonKeyCode();
    try {
      (void)command.encodeJSON();
    } catch (const KeyCommandData::EncodingError&) {
    }
  } catch (const KeyCommandData::DecodingError&) {
  }
  return 0;
}
