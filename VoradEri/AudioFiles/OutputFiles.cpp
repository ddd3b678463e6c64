#include "VoradEri/AudioFiles/OutputFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include <fmt/format.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/URLPath.h"

namespace VoradEri::outputfiles {

using platform::foundation::FileManager;
using platform::foundation::URLPath;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileScheme = "file://";

bool hasFileScheme(const std::string& url) {
  return url.rfind(kFileScheme, 0) == 0;
}

std::string withoutScheme(const std::string& url) {
  return hasFileScheme(url) ? url.substr(std::char_traits<char>::length(kFileScheme)) : url;
}

}  // namespace

std::string onDisk(const std::string& url) {
  return FileManager::defaultManager().realPath(withoutScheme(url));
}

bool exists(const std::string& url) {
  return FileManager::defaultManager().fileExistsAtPath(withoutScheme(url));
}

bool isReadableFile(const std::string& url) {
  return FileManager::defaultManager().isReadableFileAtPath(withoutScheme(url));
}

bool isNotAFile(const std::string& url) {
  std::error_code ec;
  const auto status = fs::status(onDisk(url), ec);  // not found: no item at all
  return fs::exists(status) && !fs::is_regular_file(status);
}

bool isSameFile(const std::string& first, const std::string& second) {
  const fs::path a = onDisk(first), b = onDisk(second);
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;  // the same device and inode
  const fs::path aResolved = fs::weakly_canonical(a, ec);
  if (ec) return false;
  const fs::path bResolved = fs::weakly_canonical(b, ec);
  return !ec && aResolved == bResolved;
}

std::optional<platform::foundation::NSError> copyItem(const std::string& from,
                                                      const std::string& to) {
  return FileManager::defaultManager().copyItem(withoutScheme(from), withoutScheme(to));
}

std::optional<std::string> removeFile(const std::string& url) {
  // A link is removed itself, never what it points at.
  std::error_code ec;
  const auto status = fs::symlink_status(onDisk(url), ec);
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status))
    return fmt::format("\"{}\" is not a file; it was not removed.",
                       URLPath::lastPathComponent(url));
  // Never recursive: a folder renamed into place since the look above is
  // refused by the system call itself.
  return FileManager::defaultManager().removeFileAtPath(withoutScheme(url));
}

std::optional<std::string> createUniqueFile(const std::string& besideURL, const std::string& name,
                                            const std::string& tag, const std::string& extension) {
  const std::string folder = URLPath::deletingLastPathComponent(besideURL);
  const std::string suffix = "." + extension;
  const std::string unique = "-XXXXXX";
  const long limit = ::pathconf(onDisk(folder).c_str(), _PC_NAME_MAX);
  const size_t room = limit > 0 ? static_cast<size_t>(limit) : size_t{NAME_MAX};
  const size_t added = tag.size() + unique.size() + suffix.size();
  size_t kept = std::min(name.size(), room > added ? room - added : 0);
  // Never half a UTF-8 character.
  while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
    --kept;
  std::string pattern =
      onDisk(URLPath::appendingPathComponent(folder, name.substr(0, kept) + tag + unique + suffix));
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return URLPath::appendingPathComponent(folder, URLPath::lastPathComponent(pattern));
}

}  // namespace VoradEri::outputfiles
