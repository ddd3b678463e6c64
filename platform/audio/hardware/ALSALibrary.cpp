/*
 * Loads libasound at run time and fills a table with its functions, once for the whole process.
 * Both accessors go through the same loader, so whichever is called first does the work and a
 * failure is remembered rather than retried.
 */
#include "platform/audio/hardware/ALSALibrary.h"

#include <dlfcn.h>

#include "platform/foundation/LoadableModule.h"

namespace platform::audio {

namespace {

// ALSA prints its own diagnostics to standard error; ours go through the
// errors it returns.
void quiet(const char*, int, const char*, int, const char*, ...) {}

struct Loaded {
  ALSALibrary library;
  std::string error;
  bool complete = false;
};

const Loaded& loaded() {
  // Initialising a local static runs once even with several threads calling, and later callers
  // wait for it to finish.
  static const Loaded* const once = [] {
    auto* l = new Loaded;
    void* handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    std::string missing;
#define BRINDLEMOOR_ALSA_RESOLVE(name) \
  foundation::resolveSymbol(handle, #name, l->library.name, missing);
    BRINDLEMOOR_ALSA_FUNCTIONS(BRINDLEMOOR_ALSA_RESOLVE)
#undef BRINDLEMOOR_ALSA_RESOLVE
    l->complete = missing.empty();
    if (handle == nullptr) {
      const char* why = dlerror();
      l->error = std::string("sound devices need libasound.so.2: ") + (why ? why : "not found");
    } else if (!l->complete) {
      l->error = "libasound.so.2 lacks" + missing;
    } else {
      // Reached only with a full table, so the handler's pointer is set before it is called.
      l->library.snd_lib_error_set_handler(quiet);
    }
    return l;
  }();
  return *once;
}

}  // namespace

const ALSALibrary* alsaLibrary() {
  const Loaded& l = loaded();
  return l.complete ? &l.library : nullptr;
}

std::string alsaLibraryError() {
  return loaded().error;
}

}  // namespace platform::audio
