/*
 * Keeps one process-wide table of bundles keyed by path, plus a main bundle, both guarded by a
 * single mutex. Lookups hand out shared pointers, so a bundle a caller holds outlives a later
 * uninstall or replacement. The queries on a bundle read members set at construction and don't
 * take that mutex.
 */
#include "platform/foundation/Bundle.h"

#include <mutex>

#include "platform/foundation/FileManager.h"

namespace platform::foundation {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Bundle> main;
  std::map<std::string, std::shared_ptr<Bundle>> installed;
};

Registry& registry() {
  // Never deleted, so code still running during static destruction can use the mutex and map.
  static auto* r = new Registry;
  return *r;
}

std::shared_ptr<Bundle> makeBuiltInMain() {
  return std::make_shared<Bundle>(
      "/Applications/Brindlemoor.app",
      InfoDictionary{{"CFBundleIdentifier", std::string("com.marrowfield.brindlemoor")},
                     {"CFBundleName", std::string("Brindlemoor")},
                     {"CFBundleShortVersionString", std::string(BRINDLEMOOR_VERSION)}});
}

}  // namespace

Bundle::Bundle(std::string bundlePath, std::optional<InfoDictionary> info)
    : path_(std::move(bundlePath)), info_(std::move(info)) {}

std::shared_ptr<Bundle> Bundle::main() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Built on demand under the lock, so concurrent first callers share one object; after
  // setMain(nullptr) the next call makes a new one.
  if (!r.main) r.main = makeBuiltInMain();
  return r.main;
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.main = std::move(bundle);
}

std::shared_ptr<Bundle> Bundle::atPath(const std::string& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Paths match byte for byte: "/A.app/" does not find a bundle installed as "/A.app".
  auto it = r.installed.find(path);
  return it == r.installed.end() ? nullptr : it->second;
}

void Bundle::install(const std::string& path, std::optional<InfoDictionary> info) {
  auto bundle = std::make_shared<Bundle>(path, std::move(info));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.installed[path] = std::move(bundle);
}

void Bundle::uninstall(const std::string& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.installed.erase(path);
}

std::optional<std::string> Bundle::stringForInfoKey(const std::string& key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(key);
  if (it == info_->end()) return std::nullopt;
  // Numbers and booleans are not converted: an entry holding 1.5 answers none, not "1.5".
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return stringForInfoKey("CFBundleIdentifier");
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& type) const {
  // With path_ "/A.app", "icon" and "png" give "/A.app/Contents/Resources/icon.png"; an empty type
  // drops the dot too.
  const std::string path = path_ + "/Contents/Resources/" + name + (type.empty() ? "" : "." + type);
  if (!FileManager::defaultManager().fileExistsAtPath(path)) return std::nullopt;
  return path;
}

}  // namespace platform::foundation
