#include "platform/foundation/UserDefaults.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : filePath_(std::move(file)) {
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
        writable_ = false;
        report(fmt::format(
            "cannot read {} ({}) nor keep it aside ({}); starting from the registered defaults, "
            "and changes will not be saved",
            filePath_->string(), *loaded.problem, kept.error));
      }
      return;
    }
  }
  reportLoaded(*filePath_, loaded);
  persistent_ = std::move(loaded.domain);
}

UserDefaults::~UserDefaults() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  writerWake_.notify_all();
  if (writer_.joinable()) writer_.join();
  flush();
}

bool UserDefaults::flush() {
  if (!filePath_ || !writable_) return true;  // said when the store was made
  std::string why;
  if (writeChanges(flushWaitSeconds, false, &why) == WriteOutcome::written) return true;
  std::lock_guard lock(mutex_);
  if (changes_.empty()) return true;
  std::string keys;
  for (const auto& [key, value] : changes_) {
    keys += fmt::format("{}\"{}\" ({})", keys.empty() ? "" : ", ", key,
                        value ? "set" : "removed");
  }
  report(fmt::format("lost {} change(s) that never reached {}: {}{}", changes_.size(),
                     filePath_->string(), keys, why.empty() ? "" : "; " + why));
  return false;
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
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : defaults) registration_.insert_or_assign(key, value);
}

std::optional<DefaultsValue> UserDefaults::objectForKey(std::string_view key) const {
  // Stored under its replacement (see setObject), so looked up under it too.
  std::string replaced;
  if (!isValidUTF8(key)) key = replaced = validUTF8(key);
  std::lock_guard lock(mutex_);
  if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
  if (auto it = registration_.find(key); it != registration_.end()) return it->second;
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
  if (const std::string* text = value.stringValue(); text && !isValidUTF8(*text)) {
    value = validUTF8(*text);
    report(fmt::format("stored the text for \"{}\" with U+FFFD for each byte that is not UTF-8",
                       storedKey));
  }
  {
    std::lock_guard lock(mutex_);
    persistent_.insert_or_assign(storedKey, value);
    changes_.insert_or_assign(std::move(storedKey), std::move(value));
  }
  persistChange();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::string storedKey = validUTF8(key);
  {
    std::lock_guard lock(mutex_);
    // Recorded even when this store does not hold the key: another writer
    // may have set it in the file since this store last read it.
    persistent_.erase(storedKey);
    changes_.insert_or_assign(std::move(storedKey), std::nullopt);
  }
  persistChange();
}

bool UserDefaults::synchronize() {
  if (!filePath_ || !writable_) return false;
  std::string why;
  auto outcome = writeChanges(flushWaitSeconds, true, &why);
  if (outcome == WriteOutcome::lockBusy) {
    report(fmt::format("not written: {}; the changes stay pending", why));
    handToWriter();
  }
  return outcome == WriteOutcome::written;
}

DefaultsDomain UserDefaults::persistentDomain() const {
  std::lock_guard lock(mutex_);
  return persistent_;
}

void UserDefaults::persistChange() {
  if (!filePath_ || !writable_) return;
  {
    std::lock_guard lock(mutex_);
    if (writerHasWork_) {
      // The writer is waiting for the lock: it takes this change along.
      writerWake_.notify_one();
      return;
    }
  }
  std::string why;
  if (writeChanges(callerLockWaitSeconds, false, &why) == WriteOutcome::lockBusy) {
    report(fmt::format("not written now: {}; the change is written once the lock is free", why));
    handToWriter();
  }
}

void UserDefaults::handToWriter() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the destructor writes what is pending
    writerHasWork_ = true;
    if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
  }
  writerWake_.notify_one();
}

void UserDefaults::writerLoop() {
  // Short waits, so that destruction is never held up for long.
  constexpr double lockWaitSlice = 0.2;
  std::unique_lock lock(mutex_);
  for (;;) {
    writerWake_.wait(lock, [&] { return stopping_ || writerHasWork_; });
    if (stopping_) return;
    lock.unlock();
    auto outcome = writeChanges(lockWaitSlice, false);
    lock.lock();
    // A failure other than the lock (already reported) waits for the next
    // change or synchronize, as a setter's own write would.
    if (outcome == WriteOutcome::failed || (outcome == WriteOutcome::written && changes_.empty()))
      writerHasWork_ = false;
  }
}

UserDefaults::WriteOutcome UserDefaults::writeChanges(double lockWait, bool always,
                                                      std::string* busyReason) {
  if (!always) {
    // Nothing to write: the file, its folder and its lock stay as they are
    // (a folder the user removed is not made again by a quit or a store
    // going away).
    std::lock_guard lock(mutex_);
    if (changes_.empty()) return WriteOutcome::written;
  }
  // The file's lock orders every write, this process's threads included, so
  // the last write to finish carries the newest state of every process.
  UserDefaultsFile store(*filePath_);
  UserDefaultsFile::Lock fileLock(store, lockWait);
  if (!fileLock.held()) {
    if (fileLock.busy()) {
      if (busyReason) *busyReason = fileLock.error();
      return WriteOutcome::lockBusy;
    }
    report(fileLock.error());
    return WriteOutcome::failed;
  }
  {
    // Another thread of this store may have written them while this one waited.
    std::lock_guard lock(mutex_);
    if (changes_.empty() && !always) return WriteOutcome::written;
  }
  auto loaded = store.load();
  if (loaded.problem) {
    // Damaged since it was read: keep it, and write what this store holds.
    auto kept = store.keepAside();
    if (!kept.aside) {
      report(fmt::format("cannot read {} ({}) nor keep it aside ({}); not writing over it",
                         filePath_->string(), *loaded.problem, kept.error));
      return WriteOutcome::failed;
    }
    report(fmt::format("cannot read {} ({}); kept it as {}", filePath_->string(),
                       *loaded.problem, kept.aside->string()));
  }
  reportLoaded(*filePath_, loaded);

  decltype(changes_) written;
  DefaultsDomain snapshot;
  {
    std::lock_guard lock(mutex_);
    written = std::move(changes_);
    changes_.clear();
    if (loaded.exists && !loaded.problem) {
      for (const auto& [key, value] : written) {
        if (value) {
          loaded.domain.insert_or_assign(key, *value);
        } else if (auto it = loaded.domain.find(key); it != loaded.domain.end()) {
          loaded.domain.erase(it);
        }
      }
      persistent_ = std::move(loaded.domain);
    }
    snapshot = persistent_;
  }
  if (auto error = store.write(snapshot)) {
    report(*error);
    // Tried again with the next write, unless changed again meanwhile.
    std::lock_guard lock(mutex_);
    for (auto& [key, value] : written) changes_.try_emplace(key, std::move(value));
    return WriteOutcome::failed;
  }
  return WriteOutcome::written;
}

}  // namespace platform::foundation
