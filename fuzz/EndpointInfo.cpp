// A MIDI endpoint's description in JSON: decoding it, and encoding what
// decodes.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "VoradEri/MIDI/EndpointInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using VoradEri::EndpointInfo;
  auto document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  try {
    EndpointInfo info = EndpointInfo::decode(document);
    (void)info.encode().dump();
    (void)info.hash();
  } catch (const EndpointInfo::DecodingError&) {
  }
  return 0;
}
