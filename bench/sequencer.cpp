// Writing notes into a track, reading them back, cutting a track's length,
// exporting and loading a sequence as a Standard MIDI File, and loading a file
// of stacked note ons.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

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

// A format-0 file of `count` note ons of one key, then as many note offs:
// each off closes the earliest note still open. Loading pairs them; the time
// per event should not grow with the count.
std::vector<uint8_t> stackedNoteOns(int64_t count) {
  std::vector<uint8_t> track;
  track.reserve(static_cast<size_t>(count) * 8 + 4);
  for (int64_t i = 0; i < count; ++i) track.insert(track.end(), {0x00, 0x90, 0x3C, 0x64});
  for (int64_t i = 0; i < count; ++i) track.insert(track.end(), {0x00, 0x80, 0x3C, 0x00});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                               'M', 'T', 'r', 'k'};
  const auto length = static_cast<uint32_t>(track.size());
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(length >> shift));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

void BM_LoadStackedNoteOns(benchmark::State& state) {
  Settings::setLoggingEnabled(false);
  const auto data = stackedNoteOns(state.range(0));
  for (auto _ : state) {
    const auto sequencer = AppleSequencer::fromData(data);
    benchmark::DoNotOptimize(sequencer->tracks().size());
  }
  // Items are note ons: the ratio of time per item across the sizes shows
  // whether pairing stays linear.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadStackedNoteOns)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Arg(400'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
