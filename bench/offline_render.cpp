// Offline rendering through the library's engine, as a user renders a mix to
// a file: a file player through reverb, low-pass and delay into a WAV file.
// `bench_offline_render --render IN.wav OUT.wav` renders IN once (the whole
// file) and exits: the form bench/render_vs_sox.sh times against sox applying
// `reverb lowpass echo` to the same file. Without arguments, Google Benchmark
// measures the time-pitch and varispeed units on stereo 44.1 kHz, with the
// multiple of real time as the counter `realtime`.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Nodes/Effects/Delay.h"
#include "VoradEri/Nodes/Effects/LowPassFilter.h"
#include "VoradEri/Nodes/Effects/Reverb.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioSourceNode.h"
#include "platform/audio/engine/AVAudioUnitTimePitch.h"
#include "platform/audio/engine/AVAudioUnitVarispeed.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace {

using namespace platform::audio;

int renderFile(const char* in, const char* out) {
  try {
    VoradEri::AudioEngine engine;
    auto player = VoradEri::AudioPlayer::makeWithURL(in);
    if (!player) return 1;
    auto reverb = std::make_shared<VoradEri::Reverb>(player, 0.5f);
    auto lowPass = std::make_shared<VoradEri::LowPassFilter>(reverb);
    auto delay = std::make_shared<VoradEri::Delay>(lowPass);
    engine.setOutput(delay);
    const auto format = player->file()->processingFormat();
    auto file = AVAudioFile::forWriting(
        out, {{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
              {AVSampleRateKey, format->sampleRate()},
              {AVNumberOfChannelsKey, int64_t{format->channelCount()}},
              {AVLinearPCMBitDepthKey, int64_t{16}}});
    engine.renderToFile(*file, 4096, player->duration(), [&] { player->play(); });
    return 0;
  } catch (const AudioError& error) {
    std::fprintf(stderr, "render failed: %s\n", error.localizedDescription.c_str());
    return 1;
  }
}

// A stereo 44.1 kHz tone through `unit`, rendered offline slice by slice.
void renderThrough(benchmark::State& state, const std::shared_ptr<AVAudioNode>& unit) {
  AVAudioEngine engine;
  auto format = AVAudioFormat::standardFormat(44100, 2);
  auto source = AVAudioSourceNode::make(
      [](bool&, int64_t time, uint32_t frames, float* const* channels, uint32_t count) {
        for (uint32_t i = 0; i < frames; ++i) {
          const double t = static_cast<double>(time + i) / 44100;
          const auto x = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                            0.2 * std::sin(2 * std::numbers::pi * 1230 * t));
          for (uint32_t c = 0; c < count; ++c) channels[c][i] = x;
        }
        return noErr;
      });
  engine.attachNode(source);
  engine.attachNode(unit);
  engine.connect(source, unit, format);
  engine.connect(unit, engine.outputNode().shared_from_this(), format);
  engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, 1024);
  engine.start();
  auto buffer = AVAudioPCMBuffer::make(format, 1024);
  for (auto _ : state) {
    std::optional<AudioError> error;
    engine.renderOffline(1024, *buffer, error);
    benchmark::DoNotOptimize(buffer->floatChannelData()[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
  // Seconds of sound per second of work: 44100 frames a second.
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1024 / 44100,
                                                  benchmark::Counter::kIsRate);
}

void BM_TimePitch(benchmark::State& state) {
  auto unit = AVAudioUnitTimePitch::make();
  unit->setRate(static_cast<float>(state.range(0)) / 100);
  unit->setPitch(static_cast<float>(state.range(1)));
  renderThrough(state, unit);
}
BENCHMARK(BM_TimePitch)->Args({100, 700})->Args({150, 0})->Args({50, -1200});

void BM_Varispeed(benchmark::State& state) {
  auto unit = AVAudioUnitVarispeed::make();
  unit->setRate(static_cast<float>(state.range(0)) / 100);
  renderThrough(state, unit);
}
BENCHMARK(BM_Varispeed)->Arg(50)->Arg(150)->Arg(400);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--render") == 0) return renderFile(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
