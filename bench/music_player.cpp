// A music player's look over a loaded sequence: every event of a track
// falls due at once (the player set back to beat 0 at a rate that puts the
// whole track behind it), is turned into its MIDI messages and sent to an
// endpoint. Two shapes of track: channel pressure (four-byte records) and
// notes (eight-byte records, each with an off to hold).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/audio/music/MusicPlayer.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"
#include "platform/coremidi/SimulatedDevice.h"

namespace {

using namespace platform::audio;
using Bytes = std::vector<uint8_t>;

void putBigEndian(Bytes& out, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A format-0 file of `events` events at 480 ticks per beat, a tick apart:
// channel pressure, or notes (an on and its off, a tick long).
Bytes fileOf(bool notes, int64_t events) {
  Bytes track;
  for (int64_t i = 0; i < events; ++i) {
    const auto value = static_cast<uint8_t>(i % 128);
    if (notes) {
      track.insert(track.end(), {0x00, 0x90, value, 0x40, 0x01, 0x80, value, 0x00});
    } else {
      track.insert(track.end(), {0x01, 0xD0, value});
    }
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes out;
  putBigEndian(out, 0x4D546864, 4);
  putBigEndian(out, 6, 4);
  putBigEndian(out, 0, 2);
  putBigEndian(out, 1, 2);
  putBigEndian(out, 480, 2);
  putBigEndian(out, 0x4D54726B, 4);
  putBigEndian(out, static_cast<uint32_t>(track.size()), 4);
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

// A simulated interface's destination: it takes every message at once, so a
// look pays for sending and for the note offs it holds (a note on MIDI
// refused would spare it its off).
uint32_t destination() {
  static const auto device = platform::coremidi::SimulatedDevice::plugIn("Bench");
  return device->destination();
}

// A player of `sequence`, started at a rate that puts the whole track
// behind it at once, and `track` sending to an interface.
MusicPlayer startedPlayer(const MusicSequence& sequence, const MusicTrack& track) {
  MusicTrackSetDestMIDIEndpoint(track, destination());
  MusicPlayer player;
  NewMusicPlayer(&player);
  MusicPlayerSetSequence(player, sequence);
  MusicPlayerSetPlayRateScalar(player, 1e9);
  MusicPlayerStart(player);
  return player;
}

void BM_PlayerLook(benchmark::State& state) {
  const bool notes = state.range(0) == 1;
  const int64_t events = state.range(1);
  MusicSequence sequence;
  NewMusicSequence(&sequence);
  MusicSequenceFileLoadData(sequence, fileOf(notes, events), kMusicSequenceFile_MIDIType, 0);
  MusicTrack track;
  MusicSequenceGetIndTrack(sequence, 0, &track);
  const MusicPlayer player = startedPlayer(sequence, track);
  for (auto _ : state) {
    MusicPlayerSetTime(player, 0);
    testing::MusicPlayerWaitUntilSent(player, 60);
  }
  MusicPlayerStop(player);
  DisposeMusicPlayer(player);
  DisposeMusicSequence(sequence);
  state.SetItemsProcessed(state.iterations() * events);
  state.SetLabel(notes ? "notes" : "pressure");
}
BENCHMARK(BM_PlayerLook)->Args({0, 10000})->Args({1, 10000})->Unit(benchmark::kMicrosecond);

// Notes that all end in one look: `count` notes at beat 0, each a beat long,
// sent on and off in the same look. Beside the look's own time (processor
// time of the whole process: the look runs on the player's queue), a second
// thread reads a track property every fifth of a millisecond, a call that
// takes the music lock every sequence, track and player shares: of the
// longest it waited in each look, "blocked_ms" is the median and
// "blocked_max_ms" the largest. The control is a track of 2 x `count`
// channel-pressure events (as many messages, none held for later).
void BM_NotesEndingAtOnce(benchmark::State& state) {
  const bool notes = state.range(0) == 1;
  const int64_t count = state.range(1);
  MusicSequence sequence;
  NewMusicSequence(&sequence);
  MusicTrack track;
  MusicSequenceNewTrack(sequence, &track);
  for (int64_t i = 0; i < count; ++i) {
    const auto value = static_cast<uint8_t>(i % 128);
    if (notes) {
      MusicTrackNewMIDINoteEvent(track, 0, MIDINoteMessage{0, value, 64, 0, 1});
    } else {
      MusicTrackNewMIDIChannelEvent(track, 0, MIDIChannelMessage{0xD0, value, 0, 0});
      MusicTrackNewMIDIChannelEvent(track, 0, MIDIChannelMessage{0xD0, value, 0, 0});
    }
  }
  const MusicPlayer player = startedPlayer(sequence, track);

  std::atomic<bool> done{false};
  std::atomic<int64_t> longestNanos{0};  // in the current look
  std::thread reader([&] {
    while (!done.load()) {
      const auto before = std::chrono::steady_clock::now();
      MusicTimeStamp length = 0;
      MusicTrackGetProperty(track, kSequenceTrackProperty_TrackLength, &length);
      const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - before)
                                 .count();
      int64_t longest = longestNanos.load();
      while (waited > longest && !longestNanos.compare_exchange_weak(longest, waited)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<double> longestPerLook;
  for (auto _ : state) {
    longestNanos.store(0);
    MusicPlayerSetTime(player, 0);
    testing::MusicPlayerWaitUntilSent(player, 600);
    longestPerLook.push_back(static_cast<double>(longestNanos.load()) / 1e6);
  }
  done.store(true);
  reader.join();
  std::sort(longestPerLook.begin(), longestPerLook.end());
  MusicPlayerStop(player);
  DisposeMusicPlayer(player);
  DisposeMusicSequence(sequence);
  state.SetItemsProcessed(state.iterations() * count * 2);
  state.counters["blocked_ms"] = longestPerLook[longestPerLook.size() / 2];
  state.counters["blocked_max_ms"] = longestPerLook.back();
  state.SetLabel(notes ? "notes" : "pressure x2");
}
BENCHMARK(BM_NotesEndingAtOnce)
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)  // some ten looks of the largest at least
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
