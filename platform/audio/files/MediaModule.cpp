#include "platform/audio/files/MediaModule.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform::audio {

namespace {

std::atomic<bool> hidden{false};

struct Loaded {
  const media::Codecs* codecs = nullptr;
  std::string error;
};

// The folders to look in: beside the object this code was linked into (the
// program itself when the platform library is static), then the build tree's
// own output, so tests, benchmarks and fuzz targets find it uninstalled.
std::vector<std::filesystem::path> candidates() {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&loadMediaModule), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] != '\0') {
    const fs::path self = fs::canonical(info.dli_fname, ec);
    if (!ec) paths.push_back(self.parent_path() / media::kModuleFileName);
  }
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back(program.parent_path() / media::kModuleFileName);
#ifdef BRINDLEMOOR_MEDIA_MODULE_PATH
  paths.emplace_back(BRINDLEMOOR_MEDIA_MODULE_PATH);
#endif
  return paths;
}

const Loaded& loaded() {
  static const Loaded result = [] {
    Loaded attempt;
    attempt.error = "the media module was not found";
    for (const auto& path : candidates()) {
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) continue;
      attempt.codecs = loadMediaModule(path.string(), &attempt.error);
      if (attempt.codecs) {
        attempt.error.clear();
        break;
      }
    }
    return attempt;
  }();
  return result;
}

}  // namespace

const media::Codecs* loadMediaModule(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) -> const media::Codecs* {
    if (error) *error = path + ": " + reason;
    return nullptr;
  };
  // Local binding keeps ffmpeg's symbols out of the program's namespace; the
  // handle is never closed, as the codecs' objects may outlive any caller.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    return fail(reason ? reason : "cannot be loaded");
  }
  auto entry = reinterpret_cast<media::EntryPoint>(dlsym(handle, media::kEntryPoint));
  const media::Codecs* codecs = entry ? entry(media::kInterfaceVersion) : nullptr;
  if (!codecs) {
    dlclose(handle);
    return fail(entry ? "was built for another interface version" : "has no media codecs");
  }
  return codecs;
}

const media::Codecs* mediaCodecs() {
  if (hidden.load(std::memory_order_relaxed)) return nullptr;
  return loaded().codecs;
}

std::string mediaModuleError() {
  if (hidden.load(std::memory_order_relaxed)) return "the media module is hidden";
  return loaded().error;
}

void setMediaModuleHidden(bool hide) {
  hidden.store(hide, std::memory_order_relaxed);
}

}  // namespace platform::audio
