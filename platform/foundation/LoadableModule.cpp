/*
 * Finds a shared object, opens it and asks its entry point for an answer. The search tries the
 * candidate places in order and stops at the first module that answers. LazyModule keeps the
 * outcome, good or bad, for later callers.
 */
#include "platform/foundation/LoadableModule.h"

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform::foundation {

namespace {

std::vector<std::filesystem::path> candidates(const char* fileName, const char* builtPath) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  Dl_info info{};
  // The address of a function defined here lets dladdr name the object that holds this code;
  // canonical then resolves links to reach its real folder.
  if (dladdr(reinterpret_cast<void*>(&loadModule), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] != '\0') {
    const fs::path self = fs::canonical(info.dli_fname, ec);
    if (!ec) paths.push_back(self.parent_path() / fileName);
  }
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back(program.parent_path() / fileName);
  if (builtPath && builtPath[0] != '\0') paths.emplace_back(builtPath);
  return paths;
}

}  // namespace

const void* loadModule(const std::string& path, const char* entryPoint, uint32_t version,
                       const char* noEntry, std::string* error) {
  auto fail = [&](const std::string& reason) -> const void* {
    if (error) *error = path + ": " + reason;
    return nullptr;
  };
  // RTLD_NOW resolves functions at once, so a missing one fails here and not in the middle of a
  // later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    return fail(reason ? reason : "cannot be loaded");
  }
  using Entry = const void* (*)(uint32_t);
  auto entry = reinterpret_cast<Entry>(dlsym(handle, entryPoint));
  const void* answer = entry ? entry(version) : nullptr;
  if (!answer) {
    dlclose(handle);
    // After dlclose the entry point may be unmapped; it is only compared with null here, not
    // called.
    return fail(entry ? "was built for another interface version" : noEntry);
  }
  return answer;
}

const void* findModule(const char* fileName, const char* builtPath, const char* entryPoint,
                       uint32_t version, const char* noEntry, std::string* error) {
  // Stands when no candidate exists; one that exists but fails to load replaces it with its own
  // reason.
  if (error) *error = std::string(fileName) + " was not found";
  for (const auto& path : candidates(fileName, builtPath)) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    if (const void* answer = loadModule(path.string(), entryPoint, version, noEntry, error)) {
      if (error) error->clear();
      return answer;
    }
  }
  return nullptr;
}

void LazyModule::load() {
  // Other threads wait here until the search ends, so both results can be read afterwards without
  // a lock. A failed search is not repeated.
  std::call_once(once_, [this] {
    answer_ = findModule(fileName_, builtPath_, entryPoint_, version_, noEntry_, &error_);
  });
}

const void* LazyModule::get() {
  // Tested before loading, so asking for a hidden module does not open it.
  if (hidden_.load(std::memory_order_relaxed)) return nullptr;
  load();
  return answer_;
}

std::string LazyModule::error() {
  if (hidden_.load(std::memory_order_relaxed)) return std::string(fileName_) + " is hidden";
  load();
  return error_;
}

}  // namespace platform::foundation
