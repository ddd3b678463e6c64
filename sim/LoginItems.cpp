/*
 * Stores an ordered list of named paths as a JSON array and keeps no copy in memory. Listing,
 * adding and removing take one mutex and share the same reader and writer; the two changes hold
 * the mutex from the read to the end of the write. When the reader rejects the contents, a change
 * stops there, before anything is written.
 */
#include "sim/LoginItems.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "platform/foundation/FileManager.h"

namespace sim {

namespace {

using platform::foundation::FileManager;

// Built on first use, so it doesn't depend on the order in which static objects are set up. It
// isn't recursive: readItems and writeItems leave the locking to their callers.
std::mutex& fileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::vector<LoginItem>> readItems() {
  auto contents = FileManager::defaultManager().contentsAtPath(LoginItems::filePath());
  std::vector<LoginItem> items;
  if (!contents) return items;
  // With exceptions turned off, a syntax error gives a discarded value, tested on the next line.
  auto json = nlohmann::json::parse(*contents, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  for (const auto& entry : json) {
    // One bad entry rejects the whole list; skipping it would lose it at the next write.
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("path") || !entry["path"].is_string()) {
      return std::nullopt;
    }
    items.push_back({entry["name"].get<std::string>(), entry["path"].get<std::string>(),
                     entry.value("hidden", false)});
  }
  return items;
}

bool writeItems(const std::vector<LoginItem>& items) {
  auto json = nlohmann::json::array();
  for (const auto& item : items) {
    json.push_back({{"name", item.name}, {"path", item.path}, {"hidden", item.hidden}});
  }
  return FileManager::defaultManager().createFileAtPath(LoginItems::filePath(), json.dump(2));
}

}  // namespace

std::string LoginItems::filePath() {
  return FileManager::defaultManager().homeDirectory() +
         "/Library/Preferences/com.apple.loginitems.json";
}

std::optional<std::vector<LoginItem>> LoginItems::list() {
  std::lock_guard lock(fileMutex());
  return readItems();
}

bool LoginItems::add(const LoginItem& item) {
  std::lock_guard lock(fileMutex());
  auto items = readItems();
  if (!items) return false;
  items->push_back(item);
  return writeItems(*items);
}

bool LoginItems::remove(const std::string& name) {
  std::lock_guard lock(fileMutex());
  auto items = readItems();
  if (!items) return false;
  auto found = std::find_if(items->begin(), items->end(),
                            [&](const LoginItem& item) { return item.name == name; });
  if (found == items->end()) return false;
  items->erase(found);
  return writeItems(*items);
}

std::string LoginItems::nameForPath(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  // "/Applications/Foo.app/" has become "Foo.app" by now and ends as "Foo", while a bare ".app" is
  // kept whole.
  if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
  return name;
}

}  // namespace sim
