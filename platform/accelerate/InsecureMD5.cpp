/*
 * Computes MD5 digests through OpenSSL functions looked up at run time, either in one call or
 * piece by piece. Each operation reaches them through crypto(), whose first call loads the library
 * and fills a table that later calls reuse. The piecewise path keeps its state in a Context, which
 * the constructor starts, update() feeds and finalize() closes.
 */
#include "platform/accelerate/InsecureMD5.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <string>

#include "platform/foundation/LoadableModule.h"
#include "platform/log/Fatal.h"

namespace platform::accelerate {

namespace {

// Two steps are needed because # doesn't expand its operand: a single macro would yield the text
// OPENSSL_SHLIB_VERSION instead of the number it stands for.
#define BRINDLEMOOR_STRINGIFY2(x) #x
#define BRINDLEMOOR_STRINGIFY(x) BRINDLEMOOR_STRINGIFY2(x)

// libcrypto is loaded on the first digest, not at start: relocating it cost
// more than a short program's whole work, and most programs never hash.
struct Crypto {
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

using foundation::resolveSymbol;

const Crypto& crypto() {
  // A local static is initialised once even when several threads arrive together, so no caller
  // sees a half-filled table. The library handle is never closed, which keeps the pointers valid
  // for the life of the process.
  static const Crypto loaded = [] {
    const char* soname = "libcrypto.so." BRINDLEMOOR_STRINGIFY(OPENSSL_SHLIB_VERSION);
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) fatalError(std::string("MD5 needs OpenSSL's ") + soname + ": " + dlerror());
    Crypto c;
    std::string missing;
    resolveSymbol(library, "EVP_MD_CTX_new", c.ctxNew, missing);
    resolveSymbol(library, "EVP_MD_CTX_free", c.ctxFree, missing);
    resolveSymbol(library, "EVP_md5", c.md5, missing);
    resolveSymbol(library, "EVP_Digest", c.digest, missing);
    resolveSymbol(library, "EVP_DigestInit_ex", c.init, missing);
    resolveSymbol(library, "EVP_DigestUpdate", c.update, missing);
    resolveSymbol(library, "EVP_DigestFinal_ex", c.final, missing);
    if (!missing.empty()) fatalError(std::string(soname) + " lacks" + missing);
    return c;
  }();
  return loaded;
}

}  // namespace

struct InsecureMD5::Context {
  EVP_MD_CTX* md = crypto().ctxNew();
  ~Context() { crypto().ctxFree(md); }
};

InsecureMD5::Digest InsecureMD5::hash(const uint8_t* data, std::size_t size) {
  Digest digest{};
  unsigned int written = 0;
  crypto().digest(data, size, digest.data(), &written, crypto().md5(), nullptr);
  return digest;
}

InsecureMD5::InsecureMD5() : context_(std::make_unique<Context>()) {
  crypto().init(context_->md, crypto().md5(), nullptr);
}

InsecureMD5::~InsecureMD5() = default;

void InsecureMD5::update(const uint8_t* data, std::size_t size) {
  // An empty piece can't change the digest, so it is skipped and `data` may be null when the size
  // is 0.
  if (size > 0) crypto().update(context_->md, data, size);
}

InsecureMD5::Digest InsecureMD5::finalize() {
  Digest digest{};
  unsigned int written = 0;
  crypto().final(context_->md, digest.data(), &written);
  return digest;
}

}  // namespace platform::accelerate
