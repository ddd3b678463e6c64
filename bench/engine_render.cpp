// Offline rendering through the library's engine: one 1024-frame slice of a
// main mixer summing N constant sources, the cost a test render or a file
// render pays per slice.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "platform/audio/engine/AVAudioSourceNode.h"

namespace {

class Source : public VoradEri::Node {
 public:
  Source()
      : node_(platform::audio::AVAudioSourceNode::make(
            [](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t count) {
              for (uint32_t c = 0; c < count; ++c) std::fill_n(channels[c], frames, 0.25f);
              return platform::audio::noErr;
            })) {}
  std::vector<std::shared_ptr<VoradEri::Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return node_; }

 private:
  std::shared_ptr<platform::audio::AVAudioSourceNode> node_;
};

void BM_RenderSlice(benchmark::State& state) {
  VoradEri::AudioEngine engine;
  auto mixer = std::make_shared<VoradEri::Mixer>();
  for (int i = 0; i < state.range(0); ++i) mixer->addInput(std::make_shared<Source>());
  engine.setOutput(mixer);
  engine.startTest(1);
  auto buffer =
      platform::audio::AVAudioPCMBuffer::make(engine.avEngine->manualRenderingFormat(), 1024);
  for (auto _ : state) {
    std::optional<platform::audio::AudioError> error;
    engine.avEngine->renderOffline(1024, *buffer, error);
    benchmark::DoNotOptimize(buffer->floatChannelData()[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_RenderSlice)->Arg(1)->Arg(8)->Arg(32);

}  // namespace
