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

}  // namespace

OpenedRegularFile::OpenedRegularFile(const std::string& path) {
  const auto fail = [&](RegularFileContents why) {
    error_ = why.error;
    message_ = std::move(why.message);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  };
  // Non-blocking so that opening a FIFO without a writer returns at once; the
  // type is then judged on the open descriptor, so the path cannot be swapped
  // for something else between the check and the read.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    fail(failedWithErrno(path, errno));
    return;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    fail(failedWithErrno(path, errno));
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    fail(refused(
        RegularFileError::notRegularFile, path,
        S_ISDIR(info.st_mode) ? "is a folder, not a regular file" : "is not a regular file"));
    return;
  }
  // A regular file never blocks a read: the flag goes, for those who read
  // the descriptor as any file.
  if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
    fail(failedWithErrno(path, errno));
    return;
  }
  size_ = info.st_size < 0 ? 0 : static_cast<unsigned long long>(info.st_size);
}

OpenedRegularFile::~OpenedRegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> OpenedRegularFile::pathToThisFile() const {
  if (fd_ < 0) return std::nullopt;
  const std::string entry = "/proc/self/fd/" + std::to_string(fd_);
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd_, &opened) != 0 || ::stat(entry.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return std::nullopt;
  return entry;
}

RegularFileContents readRegularFile(const std::string& path, std::size_t maxBytes) {
  const OpenedRegularFile file(path);
  if (!file.isOpen()) return RegularFileContents{std::nullopt, file.error(), file.message()};
  const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
  if (file.size() > maxBytes) return refused(RegularFileError::tooLarge, path, tooLarge);

  std::string bytes;
  // The size may change under us; one byte past the bound tells a file that grew.
  const std::size_t limit = maxBytes == static_cast<std::size_t>(-1) ? maxBytes : maxBytes + 1;
  bytes.resize(file.size() < limit ? static_cast<std::size_t>(file.size()) + 1 : limit);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() + bytes.size() / 2 + 4096));
    }
    const ssize_t got = ::read(file.descriptor(), bytes.data() + filled, bytes.size() - filled);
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
