// A Standard MIDI File rendered offline through the sampler playing a
// General MIDI SoundFont, written to a WAV file: what `fluidsynth -F` does
// with the same file and font, so the two can be timed as whole processes.
//
//   bench_sampler_render song OUT.mid SECONDS   writes a dense GM song
//   bench_sampler_render render FONT.sf2 IN.mid OUT.wav
//                                               renders it, prints the peak
//                                               and how many frames clip
//   bench_sampler_render [benchmark flags]      renders a generated minute
//                                               (font from BRINDLEMOOR_SF2,
//                                               else TimGM6mb where installed)

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioUnitSampler.h"
#include "platform/audio/music/StandardMIDIFile.h"

namespace {

using namespace platform::audio;

constexpr double rate = 44100;
constexpr uint32_t slice = 512;

// A song in the General MIDI manner: piano chords, bass, strings, a lead and
// drums, 120 beats per minute, everything on at once most of the time.
std::vector<uint8_t> song(double seconds) {
  StandardMIDIFile file;
  file.format = 1;
  file.ticksPerQuarterNote = 480;
  std::vector<AVMusicEvent> tempo{{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
  const double beats = seconds * 2;
  const int roots[4] = {48, 45, 41, 43};
  auto note = [](std::vector<AVMusicEvent>& track, double at, double length, uint8_t channel,
                 uint8_t key, uint8_t velocity) {
    track.push_back({at, {static_cast<uint8_t>(0x90 | channel), key, velocity}});
    track.push_back({at + length, {static_cast<uint8_t>(0x80 | channel), key, 0}});
  };
  std::vector<std::vector<AVMusicEvent>> tracks(5);
  const uint8_t programs[5] = {0, 33, 48, 80, 0};
  for (uint8_t t = 0; t < 4; ++t)
    tracks[t].push_back({0, {static_cast<uint8_t>(0xC0 | t), programs[t]}});
  for (double beat = 0; beat < beats; beat += 1) {
    const int root = roots[static_cast<int>(beat / 4) % 4];
    for (int k : {0, 4, 7, 12})
      note(tracks[0], beat, 0.9, 0, static_cast<uint8_t>(root + 12 + k), 90);
    note(tracks[1], beat, 0.45, 1, static_cast<uint8_t>(root - 12), 110);
    note(tracks[1], beat + 0.5, 0.45, 1, static_cast<uint8_t>(root - 5), 100);
    if (static_cast<int>(beat) % 4 == 0)
      for (int k : {0, 7, 16}) note(tracks[2], beat, 3.9, 2, static_cast<uint8_t>(root + k), 80);
    for (int s = 0; s < 4; ++s)
      note(tracks[3], beat + s * 0.25, 0.2, 3,
           static_cast<uint8_t>(root + 24 + (s * 5 + static_cast<int>(beat)) % 12), 100);
    note(tracks[4], beat, 0.1, 9, beat - std::floor(beat / 2) * 2 == 0 ? 36 : 38, 120);
    note(tracks[4], beat, 0.1, 9, 42, 90);
    note(tracks[4], beat + 0.5, 0.1, 9, 42, 80);
  }
  file.tracks.push_back(tempo);
  file.lengths.push_back(beats);
  for (auto& track : tracks) {
    std::stable_sort(track.begin(), track.end(),
                     [](const AVMusicEvent& a, const AVMusicEvent& b) { return a.beat < b.beat; });
    file.lengths.push_back(beats + 4);
    file.tracks.push_back(std::move(track));
  }
  return file.write();
}

struct Timed {
  double seconds;
  std::vector<uint8_t> bytes;
};

// Every channel message of every track, in time order, with tempo changes
// applied.
std::vector<Timed> timeline(const StandardMIDIFile& file) {
  std::vector<AVMusicEvent> all;
  for (const auto& track : file.tracks) all.insert(all.end(), track.begin(), track.end());
  std::stable_sort(all.begin(), all.end(),
                   [](const AVMusicEvent& a, const AVMusicEvent& b) { return a.beat < b.beat; });
  std::vector<Timed> out;
  double secondsPerBeat = 0.5, lastBeat = 0, now = 0;
  for (const auto& event : all) {
    now += (event.beat - lastBeat) * secondsPerBeat;
    lastBeat = event.beat;
    const auto& b = event.bytes;
    if (b.size() >= 6 && b[0] == 0xFF && b[1] == 0x51) {
      secondsPerBeat = ((b[3] << 16) | (b[4] << 8) | b[5]) / 1e6;
    } else if (!b.empty() && b[0] >= 0x80 && b[0] < 0xF0) {
      out.push_back({now, b.toVector()});
    }
  }
  return out;
}

struct Result {
  float peak = 0;
  uint64_t frames = 0, clipped = 0;
};

// Renders `events` through a sampler holding the font's program 0 (the song's
// program changes choose the rest), into `out` when given.
Result render(const std::string& font, const std::vector<Timed>& events, const std::string& out) {
  Result result;
  AVAudioEngine engine;
  auto sampler = std::make_shared<AVAudioUnitSampler>();
  const auto format = AVAudioFormat::standardFormat(rate, 2);
  engine.attachNode(sampler);
  engine.connect(sampler, engine.outputNode().shared_from_this(), format);
  if (auto error = sampler->loadSoundBankInstrumentAtURL(font, 0, 121, 0)) {
    std::fprintf(stderr, "cannot load %s\n", font.c_str());
    return result;
  }
  engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, slice);
  engine.start();
  // 16-bit WAV, as fluidsynth writes; through libsndfile alone, so the
  // program loads no more libraries than it needs.
  SNDFILE* file = nullptr;
  if (!out.empty()) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file = sf_open(out.c_str(), SFM_WRITE, &info);
  }
  std::vector<float> interleaved(2 * slice);
  auto block = sampler->auAudioUnit()->scheduleMIDIEventBlock();
  auto buffer = AVAudioPCMBuffer::make(format, slice);
  const double end = (events.empty() ? 0 : events.back().seconds) + 1.0;
  size_t next = 0;
  for (uint64_t at = 0; static_cast<double>(at) / rate < end; at += slice) {
    const double sliceEnd = static_cast<double>(at + slice) / rate;
    for (; next < events.size() && events[next].seconds < sliceEnd; ++next) {
      const auto offset = static_cast<int64_t>(
          std::max(0.0, std::floor(events[next].seconds * rate)) - static_cast<double>(at));
      block(AUEventSampleTimeImmediate + std::max<int64_t>(0, offset), 0, events[next].bytes.size(),
            events[next].bytes.data());
    }
    std::optional<AudioError> error;
    engine.renderOffline(slice, *buffer, error);
    // The planes are looked up once a slice: what the loops cost is ours to
    // count, not the lookup's.
    const float* left = buffer->floatChannelData()[0];
    const float* right = buffer->floatChannelData()[1];
    for (uint32_t i = 0; i < slice; ++i) {
      const float l = std::fabs(left[i]), r = std::fabs(right[i]);
      result.peak = std::max(result.peak, std::max(l, r));
      result.clipped += l >= 1.0f || r >= 1.0f;
    }
    result.frames += slice;
    if (file) {
      for (uint32_t i = 0; i < slice; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
      }
      sf_writef_float(file, interleaved.data(), slice);
    }
  }
  if (file) sf_close(file);
  return result;
}

std::vector<Timed> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto file = StandardMIDIFile::read(bytes);
  return file ? timeline(*file) : std::vector<Timed>{};
}

std::string defaultFont() {
  if (const char* font = std::getenv("BRINDLEMOOR_SF2")) return font;
  return "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

void BM_RenderSongMinute(benchmark::State& state) {
  const std::string font = defaultFont();
  if (!std::filesystem::exists(font)) {
    state.SkipWithError("no General MIDI SoundFont installed");
    return;
  }
  const auto events = timeline(*StandardMIDIFile::read(song(60)));
  Result result;
  for (auto _ : state) result = render(font, events, "");
  state.counters["peak"] = result.peak;
  state.counters["clipped_frames"] = static_cast<double>(result.clipped);
}
BENCHMARK(BM_RenderSongMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "song") == 0) {
    const auto bytes = song(std::atof(argv[3]));
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "render") == 0) {
    const Result result = render(argv[2], read(argv[3]), argv[4]);
    std::printf("frames %llu peak %.3f clipped %llu\n",
                static_cast<unsigned long long>(result.frames), result.peak,
                static_cast<unsigned long long>(result.clipped));
    return result.frames > 0 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
