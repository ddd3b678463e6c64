#include "platform/accelerate/InsecureMD5.h"

#include <openssl/evp.h>

namespace platform::accelerate {

struct InsecureMD5::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

InsecureMD5::Digest InsecureMD5::hash(const uint8_t* data, std::size_t size) {
  Digest digest{};
  unsigned int written = 0;
  EVP_Digest(data, size, digest.data(), &written, EVP_md5(), nullptr);
  return digest;
}

InsecureMD5::InsecureMD5() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->md, EVP_md5(), nullptr);
}

InsecureMD5::~InsecureMD5() = default;

void InsecureMD5::update(const uint8_t* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(context_->md, data, size);
}

InsecureMD5::Digest InsecureMD5::finalize() {
  Digest digest{};
  unsigned int written = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &written);
  return digest;
}

}  // namespace platform::accelerate
