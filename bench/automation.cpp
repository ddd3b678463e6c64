#include <benchmark/benchmark.h>

#include "application/AppleScript.h"
#include "application/KeyUpFlag.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Store.h"
#include "sim/LogicPro.h"

using Brindlemoor::ActionTarget;

// One call of the driver with the key already released: finding Logic Pro,
// its Tracks window, Inspector and Region tile, then one pass over the
// Region Inspector's rows. The argument is the interface language.
static void BM_DriverPass(benchmark::State& state, ActionTarget target) {
  platform::ax::store().reset();
  platform::appkit::Workspace::shared().reset();
  sim::LogicProOptions options;
  options.language = sim::allLanguages.at(static_cast<size_t>(state.range(0)));
  auto logic = sim::LogicPro::launch(options);
  Brindlemoor::AppleScript automation;
  // A step of 0 writes every pass without running into Logic Pro's limits.
  Brindlemoor::Action action(target, nullptr, "", "", 0, 0);
  for (auto _ : state) {
    Brindlemoor::setKeyUp(true);
    if (!automation.performAction(action, "10.7.4", true, true, true)) {
      state.SkipWithError("the action was not applied");
      break;
    }
  }
  state.SetLabel(std::string(sim::languageName(options.language)));
  logic.reset();
  platform::ax::store().reset();
}
BENCHMARK_CAPTURE(BM_DriverPass, gain, ActionTarget::gainUp)->Arg(0)->Arg(4);
BENCHMARK_CAPTURE(BM_DriverPass, fadeInAndOut, ActionTarget::fadeInAndOutIncrease)->Arg(0)->Arg(4);
