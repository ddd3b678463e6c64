/*
 * Hands the entry point, interface version and failure text to the shared module loader and casts
 * its untyped result to the codec table. The lazy lookup, its error and the hiding switch all act
 * on the single object inside module(), while loadMediaModule() goes round it.
 */
#include "platform/audio/files/MediaModule.h"

#include "platform/foundation/LoadableModule.h"

namespace platform::audio {

namespace {

#ifdef BRINDLEMOOR_MEDIA_MODULE_PATH
constexpr const char* builtPath = BRINDLEMOOR_MEDIA_MODULE_PATH;
#else
constexpr const char* builtPath = "";
#endif
constexpr const char* noCodecs = "has no media codecs";

foundation::LazyModule& module() {
  // Built on the first call; C++ runs this initialisation once even when threads race.
  static foundation::LazyModule lazy(media::kModuleFileName, builtPath, media::kEntryPoint,
                                     media::kInterfaceVersion, noCodecs);
  return lazy;
}

}  // namespace

const media::Codecs* loadMediaModule(const std::string& path, std::string* error) {
  return static_cast<const media::Codecs*>(foundation::loadModule(
      path, media::kEntryPoint, media::kInterfaceVersion, noCodecs, error));
}

const media::Codecs* mediaCodecs() { return static_cast<const media::Codecs*>(module().get()); }

std::string mediaModuleError() { return module().error(); }

void setMediaModuleHidden(bool hide) { module().setHidden(hide); }

}  // namespace platform::audio
