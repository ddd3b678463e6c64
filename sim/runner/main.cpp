// brindlemoor-sim: the application inside the simulated desktop, played
// through a short scenario. The only argument names Logic Pro's interface
// language ("English" when none is given).

#include <cstdio>
#include <exception>
#include <string>

#include "sim/runner/Desktop.h"
#include "sim/runner/Scenario.h"

namespace {

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [English|French|German|Spanish|Japanese|Chinese|Korean]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  simrunner::DesktopOptions options;
  if (argc > 2) return usage(argv[0]);
  if (argc == 2) {
    bool known = false;
    for (auto language : sim::allLanguages) {
      if (sim::languageName(language) == argv[1]) {
        options.language = language;
        known = true;
      }
    }
    if (!known) return usage(argv[0]);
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
