#include "platform/foundation/UserDefaults.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/foundation/UTF16.h"
#include "platform/log/Log.h"

namespace platform::foundation {

namespace {

void report(std::string_view message) {
  fmt::print(stderr, "UserDefaults: {}\n", message);
  std::fflush(stderr);
  static const log::Logger systemLog("platform.foundation", "UserDefaults");
  systemLog.error(message);
}

void reportLoaded(const std::filesystem::path& file, const UserDefaultsFile::LoadResult& loaded) {
  for (const auto& line : loaded.dropped) {
    report(fmt::format("{}: left out {}; its registered default applies", file.string(), line));
  }
  for (const auto& line : loaded.repaired) report(fmt::format("{}: {}", file.string(), line));
}

std::mutex& standardMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<UserDefaults>& standardStore() {
  static auto* store = new std::shared_ptr<UserDefaults>;
  return *store;
}

using Clock = std::chrono::steady_clock;
using Changes = std::map<std::string, std::optional<DefaultsValue>, std::less<>>;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Which version of the file is on disk: every write renames a new file over
// it, so another writer's progress shows as a change here.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNanos = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string describe(const Changes& changes) {
  std::string keys;
  for (const auto& [key, value] : changes) {
    keys += fmt::format("{}\"{}\" ({})", keys.empty() ? "" : ", ", key, value ? "set" : "removed");
  }
  return keys;
}

}  // namespace

struct UserDefaults::State {
  explicit State(std::optional<std::filesystem::path> file) : filePath(std::move(file)) {}

  const std::optional<std::filesystem::path> filePath;
  // False when a damaged file could not be kept aside: writing would destroy it.
  std::atomic<bool> writable = true;

  std::mutex mutex;  // guards everything below
  // Told of every change of the writes' progress and of the writer's work.
  std::condition_variable changed;
  DefaultsDomain registration;
  DefaultsDomain persistent;
  // What this store last read from the file or wrote to it: the base of a
  // write that finds no file to merge into. Unlike `persistent` it never
  // holds a change that flush() said lost.
  DefaultsDomain onDisk;
  // The name as given, of each key holding U+FFFD that this store set: two
  // given names that read alike are one key, and the second one says so.
  std::map<std::string, std::string, std::less<>> givenNames;
  // Keys set (a value) or removed (none) that no write has taken yet.
  Changes pending;
  // What the write under way carries (for the report of a write cut short).
  Changes inFlight;
  // Each change and each request for a write takes the next ticket. A write
  // carries every ticket up to the last one taken when it had the lock.
  std::uint64_t lastTicket = 0;
  std::uint64_t carriedTicket = 0;  // by the write under way or the last one
  std::uint64_t writtenTicket = 0;  // everything up to it is on disk
  std::uint64_t failedTicket = 0;   // the last failed write carried up to it
  // A write under way: its thread holds the file's lock.
  bool writing = false;
  // Work for the writer thread, and whether it is blocked on the lock.
  bool workWanted = false;
  bool writeAlways = false;  // synchronize: write with nothing pending too
  bool waitingForLock = false;
  Clock::time_point lockWaitSince;
  bool lockWaitReported = false;
  bool stopping = false;

  // The writer thread's body; it holds the state, not the store.
  static void writerLoop(const std::shared_ptr<State>& self);
  // Writes every pending change; the caller holds the file's lock.
  void writeUnderLock(const UserDefaultsFile& store);
  // Said before waiters learn of it: a caller that returns finds it said.
  void fail(const std::string& reason);
};

void UserDefaults::State::writerLoop(const std::shared_ptr<State>& self) {
  State& s = *self;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return s.stopping || s.workWanted; });
    if (s.stopping) return;
    s.waitingForLock = true;
    s.lockWaitSince = Clock::now();
    s.lockWaitReported = false;
    s.changed.notify_all();
    lock.unlock();
    {
      UserDefaultsFile store(*s.filePath);
      UserDefaultsFile::Lock fileLock(store, UserDefaultsFile::Lock::untilHeld);
      lock.lock();
      s.waitingForLock = false;
      s.changed.notify_all();
      lock.unlock();
      if (fileLock.held()) {
        s.writeUnderLock(store);
      } else {
        s.fail(fileLock.error());
      }
    }
    lock.lock();
  }
}

void UserDefaults::State::fail(const std::string& reason) {
  report(reason);
  std::lock_guard lock(mutex);
  failedTicket = lastTicket;
  workWanted = writeAlways = false;
  changed.notify_all();
}

void UserDefaults::State::writeUnderLock(const UserDefaultsFile& store) {
  const auto nothingToWrite = [&] {
    if (!stopping && (!pending.empty() || writeAlways)) return false;
    // What flush gave up on while this waited is not written after all.
    workWanted = false;
    changed.notify_all();
    return true;
  };
  {
    std::lock_guard lock(mutex);
    if (nothingToWrite()) return;
  }
  auto loaded = store.load();
  if (loaded.problem) {
    // Damaged since it was read: keep it, and write what this store holds.
    auto kept = store.keepAside();
    if (!kept.aside) {
      return fail(fmt::format("cannot read {} ({}) nor keep it aside ({}); not writing over it",
                              filePath->string(), *loaded.problem, kept.error));
    }
    report(fmt::format("cannot read {} ({}); kept it as {}", filePath->string(), *loaded.problem,
                       kept.aside->string()));
  }
  reportLoaded(*filePath, loaded);

  DefaultsDomain snapshot;
  std::uint64_t carried = 0;
  {
    std::lock_guard lock(mutex);
    if (nothingToWrite()) return;
    inFlight = std::move(pending);
    pending.clear();
    carried = carriedTicket = lastTicket;
    workWanted = writeAlways = false;
    // No file to merge into (none yet, or one set aside as damaged): what
    // this store read and changed, not `persistent`, which may still hold
    // what flush() said lost.
    if (loaded.exists && !loaded.problem) onDisk = std::move(loaded.domain);
    snapshot = onDisk;
    for (const auto& [key, value] : inFlight) {
      if (value) {
        snapshot.insert_or_assign(key, *value);
      } else if (auto it = snapshot.find(key); it != snapshot.end()) {
        snapshot.erase(it);
      }
    }
    persistent = snapshot;
    writing = true;
    changed.notify_all();
  }
  auto error = store.write(snapshot);
  if (error) report(*error);
  std::lock_guard lock(mutex);
  if (error) {
    // Tried again with the next write, unless changed again meanwhile.
    for (auto& [key, value] : inFlight) pending.try_emplace(key, std::move(value));
    failedTicket = std::max(failedTicket, carried);
  } else {
    onDisk = std::move(snapshot);
    writtenTicket = std::max(writtenTicket, carried);
  }
  inFlight.clear();
  writing = false;
  changed.notify_all();
}

UserDefaults::UserDefaults(std::filesystem::path file) : filePath_(std::move(file)), state_(std::make_shared<State>(filePath_)) {
  UserDefaultsFile store(*filePath_);
  auto loaded = store.load();
  if (loaded.problem) {
    // Another process must not write while the damaged file is moved, and
    // may have replaced it since: read again under the lock.
    UserDefaultsFile::Lock lock(store, callerLockWaitSeconds);
    if (!lock.held()) {
      report(fmt::format(
          "cannot read {} ({}); starting from the registered defaults, and setting it aside with "
          "the first write ({})",
          filePath_->string(), *loaded.problem, lock.error()));
      return;
    }
    loaded = store.load();
    if (loaded.problem) {
      auto kept = store.keepAside();
      if (kept.aside) {
        report(fmt::format(
            "cannot read {} ({}); kept it as {} and starting from the registered defaults",
            filePath_->string(), *loaded.problem, kept.aside->string()));
      } else {
        state_->writable = false;
        report(fmt::format(
            "cannot read {} ({}) nor keep it aside ({}); starting from the registered defaults, "
            "and changes will not be saved",
            filePath_->string(), *loaded.problem, kept.error));
      }
      return;
    }
  }
  reportLoaded(*filePath_, loaded);
  state_->persistent = state_->onDisk = std::move(loaded.domain);
}

UserDefaults::UserDefaults() : state_(std::make_shared<State>(std::nullopt)) {}

UserDefaults::~UserDefaults() {
  flush();
  bool busy = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    busy = state_->waitingForLock || state_->writing;
    state_->changed.notify_all();
  }
  if (!writer_.joinable()) return;
  // Blocked in the kernel for a lock another process keeps: it ends by
  // itself once it has it, and writes nothing (flush gave up on it).
  if (busy) {
    writer_.detach();
  } else {
    writer_.join();
  }
}

void UserDefaults::wantWrite() {
  state_->workWanted = true;
  if (!writer_.joinable()) {
    writer_ = std::thread([state = state_] { State::writerLoop(state); });
  }
  state_->changed.notify_all();
}

UserDefaults::Waited UserDefaults::awaitWrite(std::unique_lock<std::mutex>& lock,
                                              std::uint64_t ticket) {
  State& s = *state_;
  const auto limit = Clock::now() + seconds(flushLimitSeconds);
  auto idleUntil = Clock::now() + seconds(flushWaitSeconds);
  FileIdentity seen = identityOf(*filePath_);
  for (;;) {
    if (s.writtenTicket >= ticket) return Waited::written;
    if (s.failedTicket >= ticket) return Waited::failed;
    auto now = Clock::now();
    if (now >= limit || now >= idleUntil) return Waited::gaveUp;
    // Woken by this store's writer; the file is looked at between.
    s.changed.wait_until(lock, std::min({now + std::chrono::milliseconds(50), idleUntil, limit}));
    if (s.writing) idleUntil = Clock::now() + seconds(flushWaitSeconds);
    lock.unlock();
    FileIdentity now_seen = identityOf(*filePath_);
    lock.lock();
    if (!(now_seen == seen)) {
      seen = now_seen;
      idleUntil = Clock::now() + seconds(flushWaitSeconds);
    }
  }
}

bool UserDefaults::flush() {
  if (!filePath_ || !state_->writable) return true;  // said when the store was made
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.pending.empty() && !s.writing) return true;
  std::uint64_t ticket = s.carriedTicket;
  if (!s.pending.empty()) {
    ticket = ++s.lastTicket;
    wantWrite();
  }
  Waited outcome = awaitWrite(lock, ticket);
  if (outcome == Waited::written) return true;
  std::string lostLine;
  if (!s.pending.empty()) {
    // Taken from the writer: no later write may carry what is said lost.
    Changes lost = std::move(s.pending);
    s.pending.clear();
    lostLine = fmt::format(
        "lost {} change(s) that never reached {}: {}{}", lost.size(), filePath_->string(),
        describe(lost),
        outcome == Waited::failed
            ? ""
            : fmt::format("; another holder kept {}.lock for {} s without a write",
                          filePath_->string(), flushWaitSeconds));
  }
  std::string inFlightLine;
  if (s.writing && !s.inFlight.empty()) {
    inFlightLine = fmt::format("{} change(s) may not have reached {}: the write is still under way: {}",
                               s.inFlight.size(), filePath_->string(), describe(s.inFlight));
  }
  lock.unlock();
  if (!lostLine.empty()) report(lostLine);
  if (!inFlightLine.empty()) report(inFlightLine);
  return lostLine.empty() && inFlightLine.empty();
}

std::shared_ptr<UserDefaults> UserDefaults::inMemory() {
  return std::shared_ptr<UserDefaults>(new UserDefaults());
}

std::optional<std::filesystem::path> UserDefaults::standardFilePath() {
  std::filesystem::path folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return folder / "brindlemoor" / "defaults.json";
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(standardMutex());
  auto& store = standardStore();
  if (!store) {
    if (auto path = standardFilePath()) {
      store = std::make_shared<UserDefaults>(*path);
    } else {
      report(
          "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set); settings are kept "
          "in memory only");
      store = inMemory();
    }
  }
  return store;
}

std::shared_ptr<UserDefaults> UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard lock(standardMutex());
  auto previous = std::move(standardStore());
  standardStore() = std::move(defaults);
  return previous;
}

void UserDefaults::registerDefaults(const DefaultsDomain& defaults) {
  std::lock_guard lock(state_->mutex);
  for (const auto& [key, value] : defaults) state_->registration.insert_or_assign(key, value);
}

std::optional<DefaultsValue> UserDefaults::objectForKey(std::string_view key) const {
  // Stored under its replacement (see setObject), so looked up under it too.
  std::string replaced;
  if (!isValidUTF8(key)) key = replaced = validUTF8(key);
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->persistent.find(key); it != state_->persistent.end()) return it->second;
  if (auto it = state_->registration.find(key); it != state_->registration.end()) {
    return it->second;
  }
  return std::nullopt;
}

std::optional<DefaultsData> UserDefaults::dataForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value || !value->isData()) return std::nullopt;
  return *value->dataValue();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->asString() : std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->asInteger() : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->asDouble() : 0.0;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value && value->asBool();
}

void UserDefaults::setObject(DefaultsValue value, std::string_view key) {
  if (const double* number = value.doubleValue(); number && !std::isfinite(*number)) {
    report(fmt::format("refused {} for \"{}\": a setting must be a finite number", *number,
                       validUTF8(key)));
    return;
  }
  // The file holds UTF-8 only; a device's name may come as any bytes. What
  // is kept in memory is what the file will hold.
  std::string storedKey = validUTF8(key);
  if (storedKey != key) {
    report(
        fmt::format("stored the setting \"{}\" with U+FFFD for each byte of its name that is "
                    "not UTF-8",
                    storedKey));
  }
  if (const std::string* text = value.stringValue(); text && !isValidUTF8(*text)) {
    value = validUTF8(*text);
    report(fmt::format("stored the text for \"{}\" with U+FFFD for each byte that is not UTF-8",
                       storedKey));
  }
  persistChange(recordChange(key, std::move(storedKey), std::move(value)));
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  // Recorded even when this store does not hold the key: another writer
  // may have set it in the file since this store last read it.
  persistChange(recordChange(key, validUTF8(key), std::nullopt));
}

std::uint64_t UserDefaults::recordChange(std::string_view givenKey, std::string key,
                                         std::optional<DefaultsValue> value) {
  State& s = *state_;
  const bool set = value.has_value();
  bool alike = false;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(s.mutex);
    // Only a name holding U+FFFD can read like another name.
    if (key.find("\uFFFD") != std::string::npos) {
      auto given = s.givenNames.find(key);
      alike =
          given != s.givenNames.end() && given->second != givenKey && s.persistent.contains(key);
      if (value) {
        s.givenNames.insert_or_assign(key, std::string(givenKey));
      } else if (given != s.givenNames.end()) {
        s.givenNames.erase(given);
      }
    }
    if (value) {
      s.persistent.insert_or_assign(key, *value);
    } else {
      s.persistent.erase(key);
    }
    s.pending.insert_or_assign(key, std::move(value));
    ticket = ++s.lastTicket;
  }
  if (alike) {
    report(fmt::format(
        "{} \"{}\" {} the setting made under another name that reads alike (they differ only in "
        "bytes that are not UTF-8)",
        set ? "setting" : "removing", key, set ? "replaced" : "removed"));
  }
  return ticket;
}

void UserDefaults::persistChange(std::uint64_t ticket) {
  if (!filePath_ || !state_->writable) return;
  State& s = *state_;
  {
    // A lock that is free is taken at once, on the caller's thread: the
    // write carries every pending change, the writer's included.
    UserDefaultsFile store(*filePath_);
    UserDefaultsFile::Lock fileLock(store, 0);
    if (fileLock.held()) {
      s.writeUnderLock(store);
    } else if (!fileLock.busy()) {
      s.fail(fileLock.error());
      return;
    }
  }
  std::unique_lock lock(s.mutex);
  if (s.writtenTicket >= ticket || s.failedTicket >= ticket) return;
  wantWrite();
  const auto start = Clock::now();
  // A write the disk holds up does not hold the caller for ever.
  const auto limit = start + seconds(flushWaitSeconds);
  for (;;) {
    if (s.writtenTicket >= ticket || s.failedTicket >= ticket || s.stopping) return;
    auto now = Clock::now();
    if (now >= limit) return;
    auto until = limit;
    if (s.waitingForLock) {
      // Only the time another holder keeps the lock counts, not this
      // store's own earlier write.
      until = std::max(start, s.lockWaitSince) + seconds(callerLockWaitSeconds);
      if (now >= until) {
        // A writer the machine has not run yet may find the lock free: the
        // change is then as good as written.
        lock.unlock();
        const bool taken = UserDefaultsFile(*filePath_).lockTaken();
        lock.lock();
        if (taken && s.waitingForLock) break;
        until = Clock::now() + seconds(callerLockWaitSeconds);
      }
    }
    s.changed.wait_until(lock, until);
  }
  const bool say = !s.lockWaitReported;
  s.lockWaitReported = true;
  lock.unlock();
  if (say) {
    report(fmt::format(
        "not written now: another holder has {}.lock (waited {} ms); the change is written "
        "once the lock is free",
        filePath_->string(), static_cast<int>(callerLockWaitSeconds * 1000)));
  }
}

bool UserDefaults::synchronize() {
  if (!filePath_ || !state_->writable) return false;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const std::uint64_t ticket = ++s.lastTicket;
  s.writeAlways = true;
  wantWrite();
  Waited outcome = awaitWrite(lock, ticket);
  lock.unlock();
  if (outcome == Waited::gaveUp) {
    report(fmt::format(
        "not written: another holder has {}.lock; the changes stay pending and are written "
        "once it is free",
        filePath_->string()));
  }
  return outcome == Waited::written;
}

DefaultsDomain UserDefaults::persistentDomain() const {
  std::lock_guard lock(state_->mutex);
  return state_->persistent;
}

}  // namespace platform::foundation
