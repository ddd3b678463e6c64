#pragma once
// Reads a whole file into memory, or opens it for a reader of its own,
// safely for any path a caller is handed.
//
// Only a regular file is read (symbolic links are followed): a folder, a
// device such as /dev/zero, a FIFO or a socket is refused before a byte is
// read, so a path that never ends or never answers cannot exhaust memory or
// block. A file larger than the caller's bound is refused too, also one that
// grows past the bound while it is read; at most `maxBytes` + 1 bytes are
// ever held. The path is the machine's own (no FileManager root applies).
// Safe from any thread; it blocks only on the disk.

#include <cstddef>
#include <optional>
#include <string>

namespace platform::foundation {

enum class RegularFileError {
  notFound,        // nothing at the path (or a folder on the way is missing)
  notRegularFile,  // a folder, device, FIFO or socket
  tooLarge,        // more than the caller's bound
  unreadable,      // no permission, or an I/O error while reading
};

struct RegularFileContents {
  // The file's whole contents; none when it was refused or failed.
  std::optional<std::string> bytes;
  // Why there are no bytes (meaningless when there are).
  RegularFileError error = RegularFileError::notFound;
  // One line naming the path and the reason, for a log or an error text;
  // empty when the file was read.
  std::string message;
};

// Reads the regular file at `path` if it holds at most `maxBytes` bytes.
RegularFileContents readRegularFile(const std::string& path, std::size_t maxBytes);

// The regular file at `path`, opened for reading as readRegularFile opens it:
// nothing else is opened, and nothing waits. It stays open while the object
// lives, so that a reader that takes only a path (a library) can be handed
// one that reaches this very file, whatever the path names by then.
class OpenedRegularFile {
 public:
  explicit OpenedRegularFile(const std::string& path);
  ~OpenedRegularFile();
  OpenedRegularFile(const OpenedRegularFile&) = delete;
  OpenedRegularFile& operator=(const OpenedRegularFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Why it is not open (as RegularFileContents says it).
  RegularFileError error() const { return error_; }
  const std::string& message() const { return message_; }
  int descriptor() const { return fd_; }
  // Its size when it was opened.
  unsigned long long size() const { return size_; }
  // A path whose opening opens this file (the descriptor's entry in
  // /proc/self/fd); none when not open, or when that entry does not reach it
  // (no /proc).
  std::optional<std::string> pathToThisFile() const;

 private:
  int fd_ = -1;
  unsigned long long size_ = 0;
  RegularFileError error_ = RegularFileError::notFound;
  std::string message_;
};

}  // namespace platform::foundation
