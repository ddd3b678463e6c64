#include "platform/accelerate/InsecureMD5.h"

#include <openssl/evp.h>

namespace platform::accelerate {

InsecureMD5::Digest InsecureMD5::hash(const uint8_t* data, std::size_t size) {
  Digest digest{};
  unsigned int written = 0;
  EVP_Digest(data, size, digest.data(), &written, EVP_md5(), nullptr);
  return digest;
}

}  // namespace platform::accelerate
