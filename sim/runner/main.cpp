// brindlemoor-sim: the application inside the simulated desktop, played
// through a short scenario. The only argument names Logic Pro's interface
// language ("English" when none is given). scripts/run builds and starts it.

#include <cstdio>
#include <exception>
#include <string>

#include "sim/runner/Desktop.h"
#include "sim/runner/LanguageArgument.h"
#include "sim/runner/Scenario.h"

namespace {

int usage() {
  std::fputs(simrunner::runUsage().c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  simrunner::DesktopOptions options;
  if (argc > 2) return usage();
  if (argc == 2) {
    auto language = simrunner::languageFromArgument(argv[1]);
    if (!language) {
      std::fprintf(stderr, "scripts/run: unknown language \"%s\"\n", argv[1]);
      return usage();
    }
    options.language = *language;
  }
  try {
    simrunner::Desktop desktop(options);
    // The application gets the program's name only, as it would from a launch.
    auto result = simrunner::runScenario(desktop, 1, argv);
    std::fputs(result.transcript.c_str(), stdout);
    return result.facts.exitCode;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brindlemoor-sim: %s\n", error.what());
    return 1;
  }
}
