#pragma once
// Stand-in for NSFileManager and the search paths of the user's folders.
//
// It works on the real disk. Paths are written as the application sees them
// ("/Applications/...", the home folder); a root folder, when set, holds the
// whole file system instead of "/", so tests and the simulated desktop get a
// disk of their own without touching the machine's. With a root set, the home
// folder is "/Users/brindlemoor" inside it unless one is set explicitly.
//
// Tests can make an operation on one path fail with an error text; the calls
// made are recorded. Every function is safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/foundation/RegularFile.h"

namespace platform::foundation {

class FileManager {
 public:
  static FileManager& defaultManager();

  // The user's home folder (NSHomeDirectory), in the application's view.
  std::string homeDirectory() const;
  // First path of NSSearchPathForDirectoriesInDomains(library, user, true).
  std::string userLibraryDirectory() const;

  bool fileExistsAtPath(const std::string& path) const;
  // Removes a file or a folder with its contents. Answers the error's
  // description on failure (NSError), none on success.
  std::optional<std::string> removeItemAtPath(const std::string& path);
  // Removes one file or link (the link itself), never a folder: the system
  // call refuses one, so a folder renamed into place after the caller looked
  // is left whole. Recorded and failed by injection as a removal.
  std::optional<std::string> removeFileAtPath(const std::string& path);
  // Writes a file (folders on the way are created). False on failure.
  bool createFileAtPath(const std::string& path, const std::string& contents);
  bool createDirectoryAtPath(const std::string& path);
  // isReadableFileAtPath: a file (not a folder) that this process may read.
  bool isReadableFileAtPath(const std::string& path) const;
  // copyItemAtPath:toPath:error:. Fails, answering the error's description,
  // when the source is missing or something exists at the destination.
  std::optional<std::string> copyItemAtPath(const std::string& from, const std::string& to);
  // The same copy, failing with the platform's error for the cause, in the
  // NSCocoaErrorDomain: 516 something exists at the destination, 260 the
  // source is missing, 4 the destination's folder is missing, 257 the source
  // cannot be read, 513 the destination cannot be written, 640 the disk is
  // full, 642 the volume is read-only, 512 anything else (an injected error
  // too).
  std::optional<NSError> copyItem(const std::string& from, const std::string& to);
  // The whole contents of a regular file of at most `contentsAtPathLimit`
  // bytes; none for anything else (missing, a folder, a device, too large).
  std::optional<std::string> contentsAtPath(const std::string& path) const;
  static constexpr std::size_t contentsAtPathLimit = std::size_t{1} << 30;
  // readRegularFile (RegularFile.h) on the path in the application's view,
  // for callers that set their own bound or report why a file was refused.
  RegularFileContents contentsOfRegularFile(const std::string& path, std::size_t maxBytes) const;

  // Where `path` lives on this machine's disk.
  std::string realPath(const std::string& path) const;

  // --- set-up for tests and the simulated desktop ---
  // A folder standing in for "/"; none for the real root.
  void setRootDirectory(std::optional<std::string> realFolder);
  // The home folder in the application's view; none for the default.
  void setHomeDirectory(std::optional<std::string> path);
  // Every later change of `path` (remove, create) fails with `description`;
  // none ends the failure.
  void injectError(const std::string& path, std::optional<std::string> description);
  // "remove <path>", "create <path>", "mkdir <path>", "copy <path>" for each change made,
  // the most recent `maxRecordedCalls` at most (the oldest half goes when full).
  std::vector<std::string> calls() const;
  static constexpr std::size_t maxRecordedCalls = 4096;
  // Drops root, home, injected errors and the call record.
  void reset();

 private:
  FileManager() = default;
  std::optional<std::string> injectedError(const std::string& path) const;
  void record(std::string call);
};

}  // namespace platform::foundation
