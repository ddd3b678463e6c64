#pragma once
// Stand-in for the user-defaults store (NSUserDefaults): a registration domain
// of defaults under a persistent domain of the user's own settings.
//
// A getter looks in the persistent domain first, then in the registration
// domain. The registration domain lives in memory only and is filled at every
// start; the persistent domain is kept in a JSON file (see UserDefaultsFile.h)
// that is rewritten atomically on every change, so a crash never loses or
// corrupts a setting that was stored before it.
//
// Several processes may use one file: each write takes the file's lock,
// reads the file again, applies the settings this store changed since its
// last write (key by key) and writes the result, which the store then holds;
// so no writer undoes another's changes. A change is written on the caller's
// thread when the lock is free within `callerLockWaitSeconds`; otherwise the
// store's own writer thread takes it and writes it, merged with any later
// changes, as soon as the other process lets the lock go. `synchronize()` and
// the destructor wait at most `flushWaitSeconds` for the lock; a change the
// destructor still cannot write is reported lost. When the file cannot be
// written (a folder in the way), the change stays pending for the next write.
// A setting in the file that cannot be read is dropped alone, with a line
// naming it; bytes that are not UTF-8 and unpaired surrogate escapes read as
// U+FFFD. A damaged file is set aside only under the lock. A file that cannot be read or
// decoded at all is renamed aside ("<file>.corrupt"), and the store starts
// with an empty persistent domain, i.e. from the registered defaults. A
// double that is not finite is never stored. Problems go to standard error
// and to the system log (platform/log, error level).
//
// Every operation is safe from any thread. No lock is held while calling out of
// the store (it calls nothing of its caller's).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/foundation/UserDefaultsFile.h"
#include "platform/foundation/UserDefaultsValue.h"

namespace platform::foundation {

class UserDefaults {
 public:
  // A store persisted in `file`, read now. Missing folders are created on the
  // first write.
  explicit UserDefaults(std::filesystem::path file);
  // Stops the writer thread, then flush().
  ~UserDefaults();

  // How long a setter (often the main thread) waits for another process's
  // lock before leaving the change to the writer thread.
  static constexpr double callerLockWaitSeconds = 0.1;
  // How long synchronize() and the destructor wait for the lock.
  static constexpr double flushWaitSeconds = 5;

  // A store that lives in memory only (tests, or no configuration folder).
  static std::shared_ptr<UserDefaults> inMemory();

  // The process-wide store, created on first use at `standardFilePath()`, or in
  // memory (with a note on standard error) when there is no such folder.
  static std::shared_ptr<UserDefaults> standard();
  // Replaces the process-wide store (tests, the simulation); answers the
  // previous one. Passing null makes the next `standard()` create it anew.
  static std::shared_ptr<UserDefaults> setStandard(std::shared_ptr<UserDefaults> defaults);
  // "$XDG_CONFIG_HOME/brindlemoor/defaults.json", else
  // "$HOME/.config/brindlemoor/defaults.json"; none when neither is set.
  static std::optional<std::filesystem::path> standardFilePath();

  // Merges `defaults` into the registration domain (a key registered again
  // takes the new value).
  void registerDefaults(const DefaultsDomain& defaults);

  // The value of `key`, or none when neither domain has it.
  std::optional<DefaultsValue> objectForKey(std::string_view key) const;
  // The byte string of `key`; none when absent or not a byte string.
  std::optional<DefaultsData> dataForKey(std::string_view key) const;
  // The text of `key` (numbers as their decimal text); none when absent or a
  // byte string.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Conversions as in DefaultsValue; 0 / false when absent.
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;

  // Stores `value` under `key` in the persistent domain and writes the file.
  // A double that is not finite is refused (reported; nothing changes). A
  // text (or key) that is not valid UTF-8 is stored with U+FFFD for each bad
  // byte (reported). Nothing is thrown.
  void setObject(DefaultsValue value, std::string_view key);
  // Removes `key` from the persistent domain (a registered default shows
  // through again) and writes the file, also when another writer set it
  // after this store last read the file.
  void removeObjectForKey(std::string_view key);

  // Writes the persistent domain now, with every pending change, waiting at
  // most `flushWaitSeconds` for another process's lock; false when it cannot
  // be written (the reason goes to standard error; pending changes stay
  // pending) or the store keeps nothing on disk.
  bool synchronize();

  // Writes the changes still pending, waiting at most `flushWaitSeconds` for
  // the lock, for a process about to end (the application's quit, the
  // destructor): what cannot be written is reported lost, key by key. True
  // when nothing is left pending.
  bool flush();

  // The user's own settings, without the registered defaults.
  DefaultsDomain persistentDomain() const;
  // The file the store is kept in; none for a store in memory.
  const std::optional<std::filesystem::path>& filePath() const { return filePath_; }

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

 private:
  UserDefaults() = default;
  enum class WriteOutcome { written, lockBusy, failed };
  // Takes the file's lock (waiting up to `lockWait`), merges the pending
  // changes into the file and writes it. With nothing pending it writes only
  // when `always`; otherwise it touches nothing on disk, not even the lock.
  // `busyReason` says why the lock was not had.
  WriteOutcome writeChanges(double lockWait, bool always, std::string* busyReason = nullptr);
  // After a change: written now, or left to the writer thread.
  void persistChange();
  void handToWriter();
  void writerLoop();

  std::optional<std::filesystem::path> filePath_;
  // False when a damaged file could not be kept aside: writing would destroy it.
  std::atomic<bool> writable_ = true;

  mutable std::mutex mutex_;  // guards everything below
  DefaultsDomain registration_;
  DefaultsDomain persistent_;
  // Keys set (a value) or removed (none) since the last write reached the file.
  std::map<std::string, std::optional<DefaultsValue>, std::less<>> changes_;

  // The writer thread, started the first time the lock is found taken. While
  // it has work, setters leave their changes to it rather than wait.
  std::thread writer_;
  std::condition_variable writerWake_;
  bool writerHasWork_ = false;
  bool stopping_ = false;
};

}  // namespace platform::foundation
