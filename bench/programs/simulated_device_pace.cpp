// The pace the simulated output device keeps: an engine plays a silent
// source on it for a while, and the frames it rendered (and gave up on) are
// set against the monotonic clock.
//
//   simulated_device_pace [SECONDS]   (default 10)
//
// Prints frames a second rendered, slices given up, and the ratio to the
// format's 44100.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioSourceNode.h"
#include "platform/audio/hardware/AudioHardware.h"

int main(int argc, char** argv) {
  namespace audio = platform::audio;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: simulated_device_pace [SECONDS]\n");
    return 2;
  }
  audio::AudioHardware::restoreDefaults();  // the simulated built-in output is the default
  audio::AVAudioEngine engine;
  auto source = audio::AVAudioSourceNode::make(
      [](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t count) {
        for (uint32_t c = 0; c < count; ++c) std::fill_n(channels[c], frames, 0.0f);
        return audio::noErr;
      });
  engine.attachNode(source);
  engine.connect(source, engine.outputNode().shared_from_this(),
                 audio::AVAudioFormat::standardFormat(44100, 2));
  if (auto error = engine.start()) {
    std::fprintf(stderr, "the engine did not start: %s\n", error->localizedDescription.c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  // From the first pass on.
  while (engine.manualRenderingSampleTime() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int64_t firstFrames = engine.manualRenderingSampleTime();
  const uint64_t firstDropped = engine.simulatedSlicesDropped();
  const auto first = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const int64_t frames = engine.manualRenderingSampleTime() - firstFrames;
  const uint64_t dropped = engine.simulatedSlicesDropped() - firstDropped;
  const double elapsed = std::chrono::duration<double>(Clock::now() - first).count();
  engine.stop();
  std::printf("%.1f s: %.0f frames a second (%.4f of 44100), %llu slices given up\n", elapsed,
              double(frames) / elapsed, double(frames) / elapsed / 44100,
              static_cast<unsigned long long>(dropped));
  return 0;
}
