// The script engine's parser, with "System Events" registered so that its
// terminology is in play.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/AppleScriptSyntax.h"
#include "sim/SystemEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto systemEvents = sim::SystemEvents::install();
  (void)platform::foundation::syntax::compileAppleScript(std::string(data, data + size));
  return 0;
}
