/*
 * Answers the folder for temporary files: the one set by the program, else TMPDIR, else "/tmp",
 * with a slash at the end.
 */
#include "platform/foundation/TemporaryDirectory.h"

#include <cstdlib>
#include <mutex>

namespace platform::foundation {

namespace {

std::mutex mutex;
std::optional<std::string> chosen;

std::string withSlash(std::string folder) {
  // Lets a file name be appended directly: "/tmp" becomes "/tmp/", and "/tmp/" stays.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string NSTemporaryDirectory() {
  {
    std::lock_guard hold(mutex);
    if (chosen) return *chosen;
  }
  const char* environment = std::getenv("TMPDIR");
  return withSlash(environment != nullptr && *environment != '\0' ? environment : "/tmp");
}

void setTemporaryDirectory(std::optional<std::string> folder) {
  std::lock_guard hold(mutex);
  chosen = folder ? std::optional(withSlash(*folder)) : std::nullopt;
}

}  // namespace platform::foundation
