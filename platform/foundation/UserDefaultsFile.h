#pragma once
// The file behind a persistent user-defaults domain: its JSON form, reading
// that drops what it cannot read one setting at a time, atomic writing under
// a lock that several processes share, and keeping a damaged file aside.
//
// The JSON form is one object whose members are the settings: a Boolean, an
// integer, a finite double or a text is written as that JSON value; a byte
// string as {"data": "<base64>"}. A setting is never NaN or infinite.

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/UserDefaultsValue.h"

namespace platform::foundation {

using DefaultsDomain = std::map<std::string, DefaultsValue, std::less<>>;

struct UserDefaultsFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON text of a domain (members in key order, two-space indent). A
// double that is not finite is left out.
std::string encodeDefaultsDomain(const DefaultsDomain& domain);

// Reads the JSON text of a domain. Text that is no JSON object at all throws
// UserDefaultsFormatError. A member that is not of the form above (null, an
// array, another object, the old {"double": "nan"} form, a number beyond the
// range of a double such as 1e999, an integer beyond the signed 64-bit range,
// bad base64) is left out, and a line naming it and the reason is added to
// `dropped` (when given). Bytes that are not UTF-8 are read as U+FFFD, one
// each, and so are unpaired surrogate escapes ("\udcff") and bad escapes; a
// control character written raw in a text (a tab, a NUL) is read as that
// character. Each kind of repair adds a line to `repaired` (when given): one
// bad byte in one text costs neither the file nor the setting. Members whose
// names read alike ("a\ud800" and "a\udbff" both as "a\uFFFD") keep the
// last one's value, and a line in `repaired` names them.
DefaultsDomain decodeDefaultsDomain(std::string_view json,
                                    std::vector<std::string>* dropped = nullptr,
                                    std::vector<std::string>* repaired = nullptr);

class UserDefaultsFile {
 public:
  explicit UserDefaultsFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  struct LoadResult {
    DefaultsDomain domain;
    bool exists = false;
    // Set when the file exists but could not be read or decoded as a whole.
    std::optional<std::string> problem;
    // The settings left out, one line each (see decodeDefaultsDomain).
    std::vector<std::string> dropped;
    // What was read other than as written (bytes that are not UTF-8).
    std::vector<std::string> repaired;
  };
  // A missing file reads as the empty domain, without a problem.
  LoadResult load() const;

  // How long a Lock waits for another process to release the file: a
  // stopped process holding it must not freeze its callers (the main thread).
  static constexpr double lockWaitSeconds = 1.5;

  // Holds the file's lock while it lives: an advisory lock (flock) on
  // "<path>.lock", which every process using the file takes around reading,
  // merging and writing it. Waits up to `waitSeconds` for the lock to be
  // free; creates missing folders. When the lock file cannot be made or the
  // lock stays taken, `error` says why and nothing is held.
  //
  // With `untilHeld` it blocks in the kernel until the lock is had, however
  // long that takes: the kernel hands the lock to a blocked waiter as it
  // comes free, where a bounded wait polls and can lose every time to
  // holders that take it again at once. Only a thread that may wait without
  // bound (a store's writer thread) asks for that.
  class Lock {
   public:
    static constexpr double untilHeld = std::numeric_limits<double>::infinity();
    explicit Lock(const UserDefaultsFile& file, double waitSeconds = lockWaitSeconds);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return fd_ >= 0; }
    // Not held only because another holder kept it past the wait: worth
    // trying again, unlike a lock file that cannot be made.
    bool busy() const { return busy_; }
    const std::string& error() const { return error_; }

   private:
    int fd_ = -1;
    bool busy_ = false;
    std::string error_;
  };

  // Whether some holder has the lock at this moment: a look, not a wait
  // (it takes and lets go of the lock when it is free).
  bool lockTaken() const;

  // Replaces the file with the domain's JSON: written to a temporary file in
  // the same folder, flushed to disk, then renamed over the old one, so a crash
  // leaves either the old or the new file whole. Temporary files that an
  // interrupted write left behind are removed first, so call it holding the
  // Lock. Creates missing folders. Answers the reason on failure, none on
  // success.
  std::optional<std::string> write(const DefaultsDomain& domain) const;

  // Renames the file to the first free name among "<path>.corrupt",
  // "<path>.corrupt-1", ...; answers that name, or the reason it failed.
  struct KeptAside {
    std::optional<std::filesystem::path> aside;
    std::string error;
  };
  KeptAside keepAside() const;

 private:
  std::filesystem::path path_;
};

}  // namespace platform::foundation
