// The version server's document and the comparison of what it names with
// the version the user skipped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "application/VersionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = Brindlemoor::decodeLatestVersionInfo(std::string(data, data + size));
  if (info) {
    (void)Brindlemoor::versionCountsAsSkipped(info->version, info->releaseNotes);
    (void)Brindlemoor::versionCountsAsSkipped(info->version, "1.6");
  }
  return 0;
}
