#pragma once
// Stand-in for CryptoKit's Insecure.MD5: the MD5 digest (RFC 1321) of a byte
// sequence, computed by OpenSSL, whole or fed in pieces (update, then
// finalize once). `hash` is pure; one hasher is used by one thread at a time.
// OpenSSL's libcrypto is loaded on the first digest (a fatal stop when it
// cannot be).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::accelerate {

class InsecureMD5 {
 public:
  using Digest = std::array<uint8_t, 16>;
  static Digest hash(const uint8_t* data, std::size_t size);

  InsecureMD5();
  ~InsecureMD5();
  InsecureMD5(const InsecureMD5&) = delete;
  InsecureMD5& operator=(const InsecureMD5&) = delete;

  void update(const uint8_t* data, std::size_t size);
  // The digest of everything fed so far; the hasher is spent afterwards.
  Digest finalize();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace platform::accelerate
