#pragma once
// The platform's own loadable modules: shared objects built with it that hold
// a library too costly to load at every start (ffmpeg, libfluidsynth), opened
// the first time they are needed. Each is looked for beside the object that
// holds this code (the program itself when the platform library is static),
// beside the program, then where the build tree made it, so that tests,
// benchmarks and fuzz targets find it uninstalled.

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform::foundation {

// Opens the module at `path` with local binding (its libraries' symbols stay
// out of the program's namespace) and calls its entry point, a C function
// `const void* (uint32_t version)`. What the entry point answered, or nullptr
// with `error` set to "<path>: why" (no such file, not a shared object,
// `noEntry` when it lacks the entry point, another interface version). A
// module that answered stays loaded for the life of the process, as objects
// it made may outlive any caller.
const void* loadModule(const std::string& path, const char* entryPoint, uint32_t version,
                       const char* noEntry, std::string* error);

// `loadModule` on each place `fileName` is looked for (`builtPath` last, when
// not empty), until one answers; nullptr with the last reason in `error`.
const void* findModule(const char* fileName, const char* builtPath, const char* entryPoint,
                       uint32_t version, const char* noEntry, std::string* error);

// `function` from `library` (an open dlopen handle, or nullptr); when it is
// not there, `name` is added to `missing` for the one line that reports it.
template <typename Function>
void resolveSymbol(void* library, const char* name, Function& function, std::string& missing) {
  function = library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
  if (!function) missing += std::string(" ") + name;
}

// One module, found and loaded on the first `get` (`findModule`), which a
// test may hide: while hidden, `get` answers nullptr as if it were missing.
// Safe from any thread.
class LazyModule {
 public:
  LazyModule(const char* fileName, const char* builtPath, const char* entryPoint,
             uint32_t version, const char* noEntry)
      : fileName_(fileName), builtPath_(builtPath), entryPoint_(entryPoint), version_(version),
        noEntry_(noEntry) {}
  // What the module's entry point answered; nullptr when it cannot be
  // loaded (or is hidden), then `error` says why.
  const void* get();
  std::string error();
  void setHidden(bool hidden) { hidden_.store(hidden, std::memory_order_relaxed); }

 private:
  void load();

  const char* fileName_;
  const char* builtPath_;
  const char* entryPoint_;
  uint32_t version_;
  const char* noEntry_;
  std::atomic<bool> hidden_{false};
  std::once_flag once_;
  const void* answer_ = nullptr;
  std::string error_;
};

}  // namespace platform::foundation
