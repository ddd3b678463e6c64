/*
 * Keeps two maps of builders, one for windows and one for views, behind a single mutex, and runs a
 * builder when its resource is loaded. Registering or removing changes the maps under the lock;
 * loading copies the builder out under the lock and calls it afterwards.
 */
#include "platform/appkit/InterfaceResources.h"

#include <map>
#include <mutex>

#include "platform/log/Log.h"

namespace platform::appkit {
namespace {

// std::less<> lets the maps be searched with a string_view without building a std::string.
struct Registry {
  std::mutex mutex;
  std::map<std::string, WindowResourceBuilder, std::less<>> windows;
  std::map<std::string, ViewResourceBuilder, std::less<>> views;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Returns a copy, which stays valid after the lock is gone even if the name is registered again; a
// missing name gives an empty builder.
template <typename Builder>
Builder find(const std::map<std::string, Builder, std::less<>>& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? Builder{} : it->second;
}

}  // namespace

void registerWindowResource(std::string name, WindowResourceBuilder builder) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Keeps a name in at most one map, so a window replaces a view of the same name. It must come
  // before the name is moved from.
  r.views.erase(name);
  r.windows[std::move(name)] = std::move(builder);
}

void registerViewResource(std::string name, ViewResourceBuilder builder) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.windows.erase(name);
  r.views[std::move(name)] = std::move(builder);
}

void removeInterfaceResource(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.windows.find(name); it != r.windows.end()) r.windows.erase(it);
  if (auto it = r.views.find(name); it != r.views.end()) r.views.erase(it);
}

bool hasInterfaceResource(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.windows.contains(name) || r.views.contains(name);
}

std::shared_ptr<Window> loadWindowResource(std::string_view name,
                                           const std::shared_ptr<Responder>& owner) {
  WindowResourceBuilder builder;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    builder = find(r.windows, name);
  }
  if (!builder) {
    log::NSLog(std::string("Unable to load nib file: ") + std::string(name));
    return nullptr;
  }
  return builder(owner);
}

std::shared_ptr<View> loadViewResource(std::string_view name,
                                       const std::shared_ptr<Responder>& owner) {
  ViewResourceBuilder builder;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    builder = find(r.views, name);
  }
  // A missing view gives null silently, unlike a missing window, which is logged.
  return builder ? builder(owner) : nullptr;
}

}  // namespace platform::appkit
