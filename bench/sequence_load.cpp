// Loading a Standard MIDI File just under the sequence loaders' 64 MiB bound
// through the three sequence loaders (the music sequence, AppleSequencer on
// top of it, AVAudioSequencer), against the library's own MIDI file reader
// walking every event of the same bytes. The file is made here, in one of two
// shapes: the densest events a file can hold (a delta and one data byte of a
// running-status channel pressure: two bytes per event, the most events per
// byte), and notes (on and off under running status, three bytes each).
//
// One load per run: time it here, and its peak memory per case as a whole
// process (bench/sequence_load.sh runs each case under /usr/bin/time -v).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFile.h"
#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"
#include "platform/audio/music/AVAudioSequencer.h"
#include "platform/audio/music/MusicSequence.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Shape { kPressure, kNotes };

void putBigEndian(Bytes& out, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A format-0 file of exactly `size` bytes (at least 64), its one track
// filled with events of `shape`, closed by a text event that takes up the
// rest and the end of track.
Bytes fileOf(Shape shape, size_t size) {
  Bytes out;
  out.reserve(size);
  putBigEndian(out, 0x4D546864, 4);  // MThd
  putBigEndian(out, 6, 4);
  putBigEndian(out, 0, 2);
  putBigEndian(out, 1, 2);
  putBigEndian(out, 480, 2);
  putBigEndian(out, 0x4D54726B, 4);  // MTrk
  putBigEndian(out, static_cast<uint32_t>(size - out.size() - 4), 4);
  // The closing text: delta, FF 01, a four-byte length, its text; then the end of track.
  constexpr size_t kClosing = 1 + 2 + 4 + 4;
  if (shape == kPressure) {
    out.insert(out.end(), {0x00, 0xD0, 0x40});
    for (uint32_t i = 0; size - out.size() >= kClosing + 2; ++i) {
      out.push_back(i % 4 == 0 ? 1 : 0);
      out.push_back(static_cast<uint8_t>(i & 0x7F));
    }
  } else {
    out.insert(out.end(), {0x00, 0x90, 0x3C, 0x40, 0x01, 0x3C, 0x00});
    for (uint32_t i = 0; size - out.size() >= kClosing + 6; ++i) {
      const auto key = static_cast<uint8_t>(i % 128);
      out.insert(out.end(), {0x00, key, 0x40, 0x01, key, 0x00});
    }
  }
  const size_t text = size - out.size() - kClosing;
  out.insert(out.end(), {0x00, 0xFF, 0x01});
  out.insert(out.end(), {static_cast<uint8_t>(0x80 | ((text >> 21) & 0x7F)),
                         static_cast<uint8_t>(0x80 | ((text >> 14) & 0x7F)),
                         static_cast<uint8_t>(0x80 | ((text >> 7) & 0x7F)),
                         static_cast<uint8_t>(text & 0x7F)});
  out.insert(out.end(), text, 'x');
  out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
  return out;
}

constexpr size_t kBound = size_t{64} << 20;

// Made at first use, so a process holds only the shape it loads.
const Bytes& fileOf(Shape shape) {
  if (shape == kPressure) {
    static const Bytes pressure = fileOf(kPressure, kBound - 1);
    return pressure;
  }
  static const Bytes notes = fileOf(kNotes, kBound - 1);
  return notes;
}

void setLabel(benchmark::State& state) {
  state.SetLabel(state.range(0) == kPressure ? "pressure" : "notes");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBound - 1));
}

// What a process holds with the file made and nothing loaded.
void BM_Baseline(benchmark::State& state) {
  const Bytes& file = fileOf(static_cast<Shape>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(file.data());
  setLabel(state);
}

void BM_MusicSequenceFileLoadData(benchmark::State& state) {
  using namespace platform::audio;
  const Bytes& file = fileOf(static_cast<Shape>(state.range(0)));
  for (auto _ : state) {
    MusicSequence sequence;
    NewMusicSequence(&sequence);
    if (MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0) != noErr)
      state.SkipWithError("refused");
    DisposeMusicSequence(sequence);
  }
  setLabel(state);
}

void BM_AppleSequencerFromData(benchmark::State& state) {
  VoradEri::Settings::setLoggingEnabled(false);
  const Bytes& file = fileOf(static_cast<Shape>(state.range(0)));
  for (auto _ : state) {
    auto sequencer = VoradEri::AppleSequencer::fromData(file);
    if (sequencer->trackCount() == 0) state.SkipWithError("no tracks");
  }
  setLabel(state);
}

void BM_AVAudioSequencerLoadFromData(benchmark::State& state) {
  using namespace platform::audio;
  const Bytes& file = fileOf(static_cast<Shape>(state.range(0)));
  for (auto _ : state) {
    AVAudioSequencer sequencer(nullptr);
    if (sequencer.loadFromData(file)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(sequencer.tracks().front()->eventCount());
  }
  setLabel(state);
}

// The anchor: the library's own reader takes the bytes and walks every event.
void BM_MIDIFileWalk(benchmark::State& state) {
  VoradEri::Settings::setLoggingEnabled(false);
  const Bytes& file = fileOf(static_cast<Shape>(state.range(0)));
  for (auto _ : state) {
    const auto midi = VoradEri::MIDIFile::fromBytes("load.mid", VoradEri::MIDIBytes(file));
    size_t bytes = 0;
    for (const auto& track : midi.tracks()) {
      for (const auto& event : track.events()) bytes += event.data.size();
    }
    if (bytes == 0) state.SkipWithError("no events");
    benchmark::DoNotOptimize(bytes);
  }
  setLabel(state);
}

#define LOAD(name)                                                                    \
  BENCHMARK(name)->Arg(kPressure)->Arg(kNotes)->Iterations(1)->Unit(benchmark::kSecond) \
      ->UseRealTime()
LOAD(BM_Baseline);
LOAD(BM_MIDIFileWalk);
LOAD(BM_MusicSequenceFileLoadData);
LOAD(BM_AppleSequencerFromData);
LOAD(BM_AVAudioSequencerLoadFromData);

}  // namespace
