#include <benchmark/benchmark.h>

#include "platform/dispatch/Dispatch.h"

using namespace platform::dispatch;

// Cost of posting to and draining the main queue, the road every alert and
// MIDI-to-UI hop takes.
static void BM_MainQueuePostAndDrain(benchmark::State& state) {
  int counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) mainQueue()->async([&] { ++counter; });
    drainMainQueue();
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MainQueuePostAndDrain)->Arg(1)->Arg(64);

static void BM_SerialQueueRoundTrip(benchmark::State& state) {
  auto q = makeSerialQueue("bench.serial");
  for (auto _ : state) q->sync([] {});
}
BENCHMARK(BM_SerialQueueRoundTrip);
