/*
 * Carries out file operations on the real disk after mapping each path from the application's view
 * to the machine's. The operations that change the disk share one order: record the call, look for
 * an injected error, then touch the disk, so a call failed by injection still appears in the
 * record. Root, home, injected errors and the record are one process-wide state behind a single
 * mutex. That mutex is not recursive, so methods take it one after another and hold none of it
 * during disk work.
 */
#include "platform/foundation/FileManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <unistd.h>

#include <fmt/format.h>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

struct State {
  mutable std::mutex mutex;
  std::optional<std::string> root;
  std::optional<std::string> home;
  std::map<std::string, std::string> errors;
  std::vector<std::string> calls;
};

State& state() {
  // Allocated once and never freed, so code that runs while static objects are destroyed can still
  // use it.
  static auto* s = new State;
  return *s;
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static auto* manager = new FileManager;
  return *manager;
}

std::string FileManager::homeDirectory() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // An explicit home wins, then the root's default. HOME is read only when neither is set, so the
  // machine's own home folder does not show through a root.
  if (s.home) return *s.home;
  if (s.root) return "/Users/brindlemoor";
  const char* env = std::getenv("HOME");
  return env && *env ? env : "/";
}

std::string FileManager::userLibraryDirectory() const {
  return homeDirectory() + "/Library";
}

std::string FileManager::realPath(const std::string& path) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Only absolute paths are moved under the root: with root "/tmp/r", "/a/b" becomes "/tmp/r/a/b",
  // while "a/b" and "" come back unchanged.
  if (!s.root || path.empty() || path.front() != '/') return path;
  return *s.root + path;
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
  std::error_code ec;
  return fs::exists(realPath(path), ec);
}

std::optional<std::string> FileManager::removeItemAtPath(const std::string& path) {
  record("remove " + path);
  if (auto error = injectedError(path)) return error;
  std::error_code ec;
  const std::string real = realPath(path);
  // Looks at the link itself, so a link whose target is gone still counts as present and can be
  // removed. A plain exists on the path would follow it and report it missing.
  if (!fs::exists(fs::symlink_status(real, ec))) {
    return fmt::format("\"{}\" couldn't be removed because it doesn't exist.",
                       fs::path(path).filename().string());
  }
  fs::remove_all(real, ec);
  if (ec)
    return fmt::format("\"{}\" couldn't be removed: {}", fs::path(path).filename().string(),
                       ec.message());
  return std::nullopt;
}

std::optional<std::string> FileManager::removeFileAtPath(const std::string& path) {
  record("remove " + path);
  if (auto error = injectedError(path)) return error;
  const std::string name = fs::path(path).filename().string();
  if (::unlink(realPath(path).c_str()) == 0) return std::nullopt;
  // Kept at once, before a later library call can overwrite errno.
  const int cause = errno;
  if (cause == ENOENT)
    return fmt::format("\"{}\" couldn't be removed because it doesn't exist.", name);
  // Linux answers EISDIR when unlink is given a folder.
  if (cause == EISDIR)
    return fmt::format("\"{}\" is not a file; it was not removed.", name);
  return fmt::format("\"{}\" couldn't be removed: {}", name, std::strerror(cause));
}

bool FileManager::createFileAtPath(const std::string& path, const std::string& contents) {
  record("create " + path);
  if (injectedError(path)) return false;
  const fs::path real = realPath(path);
  std::error_code ec;
  // The error code is not looked at: when a folder could not be made, the stream below fails to
  // open and the answer is false.
  fs::create_directories(real.parent_path(), ec);
  std::ofstream out(real, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out);
}

bool FileManager::createDirectoryAtPath(const std::string& path) {
  record("mkdir " + path);
  if (injectedError(path)) return false;
  std::error_code ec;
  fs::create_directories(realPath(path), ec);
  // A folder that is already there is no error, so the answer is true for it too.
  return !ec;
}

bool FileManager::isReadableFileAtPath(const std::string& path) const {
  std::error_code ec;
  const std::string real = realPath(path);
  // The type is tested as well because access alone would also accept a readable folder.
  return fs::is_regular_file(real, ec) && ::access(real.c_str(), R_OK) == 0;
}

std::optional<std::string> FileManager::copyItemAtPath(const std::string& from,
                                                       const std::string& to) {
  if (auto error = copyItem(from, to)) return error->localizedDescription();
  return std::nullopt;
}

std::optional<NSError> FileManager::copyItem(const std::string& from, const std::string& to) {
  // Record and injected error both go by the destination; an error injected for the source path
  // does not stop a copy from it.
  record("copy " + to);
  auto failure = [](int64_t code, std::string description) {
    return NSError{
        "NSCocoaErrorDomain", code, {{NSLocalizedDescriptionKey, std::move(description)}}};
  };
  if (auto error = injectedError(to)) return failure(512, *error);
  std::error_code ec;
  const std::string realFrom = realPath(from);
  const std::string realTo = realPath(to);
  const std::string name = fs::path(from).filename().string();
  // Tested before copying because a recursive copy would otherwise merge a folder into one that
  // already exists.
  if (fs::exists(fs::symlink_status(realTo, ec))) {
    // Named in full: the folder's own name says nothing for a link that
    // leads nowhere, nor for a file at the top of the disk (it is "").
    return failure(516, "\"" + name + "\" couldn't be copied to \"" + to +
                            "\" because an item with that name already exists.");
  }
  fs::copy(realFrom, realTo, fs::copy_options::recursive, ec);
  if (!ec) return std::nullopt;
  const std::string text = "\"" + name + "\" couldn't be copied: " + ec.message();
  std::error_code probe;
  switch (ec.value()) {
    case ENOENT:
      // ENOENT does not tell which side is missing, so the source is probed: if it is there, the
      // destination's folder is to blame (4), otherwise the source is (260).
      return failure(fs::exists(realFrom, probe) ? 4 : 260, text);
    case EACCES:
    case EPERM:
      // A refusal is ambiguous in the same way: a source this process may read points to the
      // destination (513), an unreadable one to itself (257).
      return failure(::access(realFrom.c_str(), R_OK) == 0 ? 513 : 257, text);
    case ENOSPC:
    case EDQUOT:
      return failure(640, text);
    case EROFS:
      return failure(642, text);
    default:
      return failure(512, text);
  }
}

std::optional<std::string> FileManager::contentsAtPath(const std::string& path) const {
  return contentsOfRegularFile(path, contentsAtPathLimit).bytes;
}

RegularFileContents FileManager::contentsOfRegularFile(const std::string& path,
                                                       std::size_t maxBytes) const {
  auto contents = readRegularFile(realPath(path), maxBytes);
  // The message names the path as the caller knows it, not where the root put it.
  if (!contents.bytes) {
    const std::string real = realPath(path);
    // Only a leading real path is swapped. With root "/r", "/r/a: is not a regular file" becomes
    // "/a: is not a regular file".
    if (contents.message.compare(0, real.size(), real) == 0)
      contents.message.replace(0, real.size(), path);
  }
  return contents;
}

void FileManager::setRootDirectory(std::optional<std::string> realFolder) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.root = std::move(realFolder);
}

void FileManager::setHomeDirectory(std::optional<std::string> path) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.home = std::move(path);
}

void FileManager::injectError(const std::string& path, std::optional<std::string> description) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (description) {
    // Matched on the exact text of the path, so an error for "/a" does not fail "/a/b". A second
    // injection replaces the first.
    s.errors[path] = *description;
  } else {
    s.errors.erase(path);
  }
}

std::vector<std::string> FileManager::calls() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

void FileManager::reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.root.reset();
  s.home.reset();
  s.errors.clear();
  s.calls.clear();
}

std::optional<std::string> FileManager::injectedError(const std::string& path) const {
  auto& s = state();
  // Released on return, so a caller can go on to realPath, which locks the same mutex.
  std::lock_guard lock(s.mutex);
  auto it = s.errors.find(path);
  if (it == s.errors.end()) return std::nullopt;
  return it->second;
}

void FileManager::record(std::string call) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Only the recent calls are kept: a long run must not grow the record.
  if (s.calls.size() >= maxRecordedCalls)
    s.calls.erase(s.calls.begin(), s.calls.begin() + maxRecordedCalls / 2);
  // With 4096 calls held, the oldest 2048 have just gone, and this one becomes the 2049th.
  s.calls.push_back(std::move(call));
}

}  // namespace platform::foundation
