#include "platform/foundation/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::foundation {
namespace {

RegularFileContents refused(RegularFileError error, const std::string& path,
                            const std::string& reason) {
  return RegularFileContents{std::nullopt, error, path + ": " + reason};
}

RegularFileContents failedWithErrno(const std::string& path, int code) {
  const auto error = code == ENOENT || code == ENOTDIR ? RegularFileError::notFound
                                                       : RegularFileError::unreadable;
  return refused(error, path, std::strerror(code));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

RegularFileContents readRegularFile(const std::string& path, std::size_t maxBytes) {
  // Non-blocking so that opening a FIFO without a writer returns at once; the
  // type is then judged on the open descriptor, so the path cannot be swapped
  // for something else between the check and the read.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return failedWithErrno(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failedWithErrno(path, errno);
  if (!S_ISREG(info.st_mode)) {
    return refused(RegularFileError::notRegularFile, path,
                   S_ISDIR(info.st_mode) ? "is a folder, not a regular file"
                                         : "is not a regular file");
  }
  const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
    return refused(RegularFileError::tooLarge, path, tooLarge);

  std::string bytes;
  // The size may change under us; one byte past the bound tells a file that grew.
  const std::size_t limit = maxBytes == static_cast<std::size_t>(-1) ? maxBytes : maxBytes + 1;
  bytes.resize(static_cast<std::size_t>(info.st_size) < limit
                   ? static_cast<std::size_t>(info.st_size) + 1
                   : limit);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() + bytes.size() / 2 + 4096));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failedWithErrno(path, errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > maxBytes) return refused(RegularFileError::tooLarge, path, tooLarge);
  bytes.resize(filled);
  return RegularFileContents{std::move(bytes), RegularFileError::notFound, ""};
}

}  // namespace platform::foundation
