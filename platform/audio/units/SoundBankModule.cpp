/*
 * Keeps one lazy module object behind three free functions, so the library, its error text and the
 * tests' hiding switch share the same state.
 */
#include "platform/audio/units/SoundBankModule.h"

#include "platform/foundation/LoadableModule.h"

namespace platform::audio {

namespace {

#ifdef BRINDLEMOOR_SOUND_BANK_MODULE_PATH
constexpr const char* builtPath = BRINDLEMOOR_SOUND_BANK_MODULE_PATH;
#else
constexpr const char* builtPath = "";
#endif

foundation::LazyModule& module() {
  // Built once, on the first call, even when threads race, so other static initialisers may call
  // in.
  static foundation::LazyModule lazy(soundbank::kModuleFileName, builtPath,
                                     soundbank::kEntryPoint, soundbank::kInterfaceVersion,
                                     "has no sound-bank synth");
  return lazy;
}

}  // namespace

const soundbank::Library* soundBankLibrary() {
  // The cast checks nothing: it holds only while `kInterfaceVersion` is bumped with every change
  // to the interface.
  return static_cast<const soundbank::Library*>(module().get());
}

std::string soundBankModuleError() { return module().error(); }

void setSoundBankModuleHidden(bool hide) { module().setHidden(hide); }

}  // namespace platform::audio
