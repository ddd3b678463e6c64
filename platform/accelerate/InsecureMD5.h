#pragma once
// Stand-in for CryptoKit's Insecure.MD5: the MD5 digest (RFC 1321) of a byte
// sequence, computed by OpenSSL. Pure; safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::accelerate {

struct InsecureMD5 {
  using Digest = std::array<uint8_t, 16>;
  static Digest hash(const uint8_t* data, std::size_t size);
};

}  // namespace platform::accelerate
