#pragma once
// Little-endian numbers and RIFF chunks as bytes: what the tests' bank
// writers (SoundFont, DLS) build their files from.

#include <cstdint>
#include <string>

namespace testsupport {

struct RiffBytes {
  static std::string u16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  }
  static std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
  static std::string chunk(const std::string& id, const std::string& body) {
    std::string data = id + u32(static_cast<uint32_t>(body.size())) + body;
    if (body.size() % 2) data += '\0';
    return data;
  }
  static std::string list(const std::string& type, const std::string& body) {
    return chunk("LIST", type + body);
  }
  // `bytes` over the bytes of `data` from `offset` on.
  static std::string patched(std::string data, size_t offset, const std::string& bytes) {
    data.replace(offset, bytes.size(), bytes);
    return data;
  }
};

}  // namespace testsupport
