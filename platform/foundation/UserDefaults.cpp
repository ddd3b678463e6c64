#include "platform/foundation/UserDefaults.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace platform::foundation {

namespace {

void report(std::string_view message) {
  fmt::print(stderr, "UserDefaults: {}\n", message);
  std::fflush(stderr);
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
  if (!loaded.problem) {
    persistent_ = std::move(loaded.domain);
    return;
  }
  auto kept = store.keepAside();
  if (kept.aside) {
    report(
        fmt::format("cannot read {} ({}); kept it as {} and starting from the registered defaults",
                    filePath_->string(), *loaded.problem, kept.aside->string()));
  } else {
    writable_ = false;
    report(fmt::format(
        "cannot read {} ({}) nor keep it aside ({}); starting from the registered defaults, and "
        "changes will not be saved",
        filePath_->string(), *loaded.problem, kept.error));
  }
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
  {
    std::lock_guard lock(mutex_);
    persistent_.insert_or_assign(std::string(key), std::move(value));
  }
  persist();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  {
    std::lock_guard lock(mutex_);
    auto it = persistent_.find(key);
    if (it == persistent_.end()) return;
    persistent_.erase(it);
  }
  persist();
}

bool UserDefaults::synchronize() {
  return persist();
}

DefaultsDomain UserDefaults::persistentDomain() const {
  std::lock_guard lock(mutex_);
  return persistent_;
}

bool UserDefaults::persist() {
  if (!filePath_ || !writable_) return false;
  // The snapshot is taken under the write lock, so the last write to finish
  // always carries the newest state.
  std::lock_guard writeLock(writeMutex_);
  DefaultsDomain snapshot = persistentDomain();
  if (auto error = UserDefaultsFile(*filePath_).write(snapshot)) {
    report(*error);
    return false;
  }
  return true;
}

}  // namespace platform::foundation
