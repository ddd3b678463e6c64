// The engine's device render call, one period at a time, over one minute of
// audio at 48 kHz: its worst, 99.9th percentile and mean cost as a fraction
// of the period it must fit in (1 means it would just miss the device's
// deadline). The graph is a typical one — players through effects into a
// mixer — rendered back to back, as the device thread would call it; the
// very first period, after the engine has prepared, is reported on its own.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioPlayerNode.h"
#include "platform/audio/engine/AVAudioUnitDelay.h"
#include "platform/audio/engine/AVAudioUnitReverb.h"

namespace platform::audio {

struct DeviceRenderProbe {
  static void render(AVAudioEngine& engine, float* out, uint32_t frames, uint32_t channels) {
    engine.renderDevicePeriod(out, frames, channels);
  }
};

}  // namespace platform::audio

namespace {

using namespace platform::audio;
constexpr double rate = 48000;

std::shared_ptr<AVAudioPCMBuffer> tone(double frequency) {
  auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(rate, 2), 48000);
  for (uint32_t i = 0; i < 48000; ++i) {
    const auto x = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * frequency * i / rate));
    buffer->floatChannelData()[0][i] = x;
    buffer->floatChannelData()[1][i] = x;
  }
  buffer->setFrameLength(48000);
  return buffer;
}

// Args: period frames, players (each through a delay and a reverb).
void BM_DeviceRenderPeriod(benchmark::State& state) {
  const auto period = static_cast<uint32_t>(state.range(0));
  const auto format = AVAudioFormat::standardFormat(rate, 2);
  AVAudioEngine engine;
  engine.outputNode().setOutputFormat(format);
  auto mixer = AVAudioMixerNode::make();
  engine.attachNode(mixer);
  engine.connect(mixer, engine.outputNode().shared_from_this(), format);
  std::vector<std::shared_ptr<AVAudioNode>> nodes;
  for (int p = 0; p < state.range(1); ++p) {
    auto player = AVAudioPlayerNode::make();
    auto delay = AVAudioUnitDelay::make();
    auto reverb = AVAudioUnitReverb::make();
    for (const std::shared_ptr<AVAudioNode>& node :
         std::initializer_list<std::shared_ptr<AVAudioNode>>{player, delay, reverb}) {
      engine.attachNode(node);
      nodes.push_back(node);
    }
    engine.connect(player, delay, format);
    engine.connect(delay, reverb, format);
    engine.connect(reverb, mixer, format);
    player->scheduleBuffer(tone(220.0 * (p + 1)), nullptr, AVAudioPlayerNodeBufferLoops,
                           AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack, nullptr);
    player->play();
  }
  std::vector<float> out(size_t{period} * 2);
  // The engine sets the units up (delay lines, reverb tanks) as it prepares
  // or starts, before the device's first period; that period is timed apart,
  // then a second of warm-up the way a device's start would give it.
  engine.prepare();
  const auto setUpBegin = std::chrono::steady_clock::now();
  DeviceRenderProbe::render(engine, out.data(), period, 2);
  const double first =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - setUpBegin).count();
  for (size_t n = 0; n < static_cast<size_t>(rate / period); ++n)
    DeviceRenderProbe::render(engine, out.data(), period, 2);
  const auto periods = static_cast<size_t>(60 * rate / period);
  std::vector<double> costs;
  costs.reserve(periods * 4);
  // How often the system took the processor away meanwhile: on a busy
  // machine that, not the graph, makes the worst periods.
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const long preemptedBefore = usage.ru_nivcsw;
  for (auto _ : state) {
    for (size_t n = 0; n < periods; ++n) {
      const auto begin = std::chrono::steady_clock::now();
      DeviceRenderProbe::render(engine, out.data(), period, 2);
      const auto end = std::chrono::steady_clock::now();
      costs.push_back(std::chrono::duration<double>(end - begin).count());
      benchmark::DoNotOptimize(out[0]);
    }
  }
  getrusage(RUSAGE_THREAD, &usage);
  state.counters["preempted"] = static_cast<double>(usage.ru_nivcsw - preemptedBefore);
  const double budget = period / rate;
  std::sort(costs.begin(), costs.end());
  state.counters["first"] = first / budget;
  state.counters["worst"] = costs.back() / budget;
  state.counters["p99.9"] = costs[static_cast<size_t>(0.999 * double(costs.size() - 1))] / budget;
  state.counters["mean"] =
      std::accumulate(costs.begin(), costs.end(), 0.0) / double(costs.size()) / budget;
  state.SetItemsProcessed(static_cast<int64_t>(costs.size()) * period);
}
BENCHMARK(BM_DeviceRenderPeriod)
    ->ArgNames({"period", "players"})
    ->Args({256, 1})
    ->Args({512, 1})
    ->Args({256, 8})
    ->Args({512, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
