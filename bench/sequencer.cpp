// Writing notes into a track, reading them back, cutting a track's length,
// and exporting and loading a sequence as a Standard MIDI File.
#include <benchmark/benchmark.h>

#include <memory>

#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"

namespace {

using namespace VoradEri;

// A sequencer with one track of `notes` sixteenth notes.
std::shared_ptr<AppleSequencer> sequencerWith(int64_t notes) {
  auto sequencer = std::make_shared<AppleSequencer>();
  auto track = sequencer->newTrack("Notes");
  for (int64_t i = 0; i < notes; ++i) {
    track->add(static_cast<MIDINoteNumber>(36 + i % 48), 100, Duration(i * 0.25), Duration(0.2));
  }
  return sequencer;
}

void BM_WriteNotesInOrder(benchmark::State& state) {
  Settings::setLoggingEnabled(false);
  for (auto _ : state) benchmark::DoNotOptimize(sequencerWith(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteNotesInOrder)->Arg(1000)->Arg(10000);

void BM_ReadNotes(benchmark::State& state) {
  Settings::setLoggingEnabled(false);
  const auto sequencer = sequencerWith(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(sequencer->tracks()[0]->getMIDINoteData());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadNotes)->Arg(1000)->Arg(10000);

void BM_SetLength(benchmark::State& state) {
  Settings::setLoggingEnabled(false);
  for (auto _ : state) {
    state.PauseTiming();
    const auto sequencer = sequencerWith(state.range(0));
    state.ResumeTiming();
    sequencer->setLength(Duration(state.range(0) * 0.125));
  }
}
BENCHMARK(BM_SetLength)->Arg(1000)->Arg(10000);

void BM_ExportAndLoad(benchmark::State& state) {
  Settings::setLoggingEnabled(false);
  const auto data = sequencerWith(state.range(0))->genData();
  for (auto _ : state) benchmark::DoNotOptimize(AppleSequencer::fromData(*data));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data->size()));
}
BENCHMARK(BM_ExportAndLoad)->Arg(1000)->Arg(10000);

}  // namespace
