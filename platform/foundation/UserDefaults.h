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
// so no writer undoes another's changes.
//
// A setter that finds the lock free writes on its own thread. Otherwise the
// store's writer thread (started the first time the lock is found taken)
// writes: it waits for the lock in the kernel, without bound, so the lock
// comes to it as soon as another holder lets it go. Either way a write
// carries every change made before it took the lock. What callers may rely
// on, whichever thread writes:
// - A setter returns once its change is on disk when the lock is free or
//   comes free within `callerLockWaitSeconds`, also when earlier changes are
//   still waiting for the lock. Only when another process holds the lock past
//   that wait does it return with the change pending (said on standard error,
//   once per wait for the lock); the writer writes it as soon as the lock
//   comes free. A crash, a kill or an _exit before then loses exactly those
//   pending changes; a setting that reached the file is never lost or
//   corrupted by one, as each write replaces the file atomically.
// - flush() and the destructor answer true only when every change made
//   before them is on disk. They wait for a write under way, and for the lock
//   as long as the file keeps changing (other stores and processes are making
//   progress with it); they give up after `flushWaitSeconds` without
//   progress, or `flushLimitSeconds` in all. What they give up on is reported
//   lost, key by key, and is lost: no later write carries it, also where no
//   file was read to merge into (the getters may answer it until then).
// When the file cannot be written (a folder in the way), the change stays
// pending for the next write, and the reason is reported.
// A setting in the file that cannot be read is dropped alone, with a line
// naming it; bytes that are not UTF-8 and unpaired surrogate escapes read as
// U+FFFD (of two names that then read alike the last setting is kept, and a
// line names the name). A damaged file is set aside only under the lock. A file
// that cannot be read or decoded at all is renamed aside ("<file>.corrupt"),
// and the store starts with an empty persistent domain, i.e. from the
// registered defaults. A double that is not finite is never stored. Problems
// go to standard error and to the system log (platform/log, error level).
//
// Every operation is safe from any thread. No lock is held while calling out of
// the store (it calls nothing of its caller's).

#include <cstdint>
#include <filesystem>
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
  // flush(), then stops the writer thread. A writer still waiting for the
  // lock is left to end by itself once it has it, writing nothing.
  ~UserDefaults();

  // How long a setter (often the main thread) waits for another process's
  // lock before leaving the change to the writer thread.
  static constexpr double callerLockWaitSeconds = 0.1;
  // How long synchronize(), flush() and the destructor wait without progress
  // (the file unchanged, nothing written), and in all.
  static constexpr double flushWaitSeconds = 5;
  static constexpr double flushLimitSeconds = 60;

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

  // Stores `value` under `key` in the persistent domain and writes the file
  // (see above for when it is on disk at return). A double that is not
  // finite is refused (reported; nothing changes). A text (or key) that is
  // not valid UTF-8 is stored with U+FFFD for each bad byte (reported); a
  // key that then reads like another this store set (they differ only in
  // bytes that are not UTF-8) replaces that setting, and a line says so, as
  // removeObjectForKey says it of the setting it removes. Nothing is thrown.
  void setObject(DefaultsValue value, std::string_view key);
  // Removes `key` from the persistent domain (a registered default shows
  // through again) and writes the file, also when another writer set it
  // after this store last read the file.
  void removeObjectForKey(std::string_view key);

  // Writes the persistent domain now, with every pending change, waiting for
  // the lock as flush() does; false when it cannot be written (the reason
  // goes to standard error; pending changes stay pending and are written
  // once the lock is free) or the store keeps nothing on disk.
  bool synchronize();

  // Writes the changes still pending, for a process about to end (the
  // application's quit, the destructor), waiting as said above: true once
  // every change made before the call is on disk. What cannot be written is
  // reported lost, key by key, and dropped.
  bool flush();

  // The user's own settings, without the registered defaults.
  DefaultsDomain persistentDomain() const;
  // The file the store is kept in; none for a store in memory.
  const std::optional<std::filesystem::path>& filePath() const { return filePath_; }

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

 private:
  struct State;
  enum class Waited { written, failed, gaveUp };

  UserDefaults();
  // Records a change of `key`, given as `givenKey`, (under the store's
  // mutex) and answers its ticket.
  std::uint64_t recordChange(std::string_view givenKey, std::string key,
                             std::optional<DefaultsValue> value);
  // After a change: waits as a setter does (see above).
  void persistChange(std::uint64_t ticket);
  // Waits until a write that carries `ticket` is on disk or has failed, or
  // for as long as flush() waits. `lock` holds the state's mutex.
  Waited awaitWrite(std::unique_lock<std::mutex>& lock, std::uint64_t ticket);
  // Asks the writer for a write (starting it when needed); under the mutex.
  void wantWrite();

  const std::optional<std::filesystem::path> filePath_;
  // Shared with the writer thread, which may outlive the store while it
  // waits for the lock.
  const std::shared_ptr<State> state_;
  std::thread writer_;
};

}  // namespace platform::foundation
