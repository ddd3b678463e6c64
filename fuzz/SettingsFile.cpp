// The settings file: the JSON form of a user-defaults domain. What decodes
// must write out and read back as the same domain (compared as written, so a
// NaN counts as itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/UserDefaultsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::foundation;
  DefaultsDomain domain;
  try {
    domain = decodeDefaultsDomain(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const UserDefaultsFormatError&) {
    return 0;
  }
  std::string written = encodeDefaultsDomain(domain);
  if (encodeDefaultsDomain(decodeDefaultsDomain(written)) != written) std::abort();
  return 0;
}
