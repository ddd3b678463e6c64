#pragma once
// Signals, formats and file read-back shared by the tap and recorder tests.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioSourceNode.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioFormat.h"

namespace taptest {

// `frames` samples of a sine of `amplitude` at `frequency` Hz.
inline std::vector<float> sine(size_t frames, double frequency, float amplitude,
                               double rate = 44100) {
  std::vector<float> samples(frames);
  for (size_t i = 0; i < frames; ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                         static_cast<double>(i) / rate));
  return samples;
}

// 24-bit signed-integer, packed, mono linear PCM: what the input recorder
// stores.
inline std::shared_ptr<const platform::audio::AVAudioFormat> int24Mono(double rate) {
  using namespace platform::audio;
  AudioStreamBasicDescription stream{rate, kAudioFormatLinearPCM, 12, 3, 1, 3, 1, 24, 0};
  return AVAudioFormat::withStreamDescription(stream);
}

// Every sample of channel 0 of the file at `path`.
inline std::vector<float> readChannel0(const std::string& path) {
  auto file = platform::audio::AVAudioFile::forReading(path);
  auto buffer = VoradEri::makeBuffer(*file);
  if (!buffer) return {};
  const float* samples = buffer->floatChannelData()[0];
  return {samples, samples + buffer->frameLength()};
}

// A node playing a sine of `amplitude` at `frequency` Hz on every channel.
class SineNode : public VoradEri::Node {
 public:
  SineNode(double frequency, float amplitude, double rate = 44100)
      : source(platform::audio::AVAudioSourceNode::make(
            [=](bool&, int64_t sampleTime, uint32_t frames, float* const* channels,
                uint32_t count) {
              for (uint32_t i = 0; i < frames; ++i) {
                const double t = static_cast<double>(sampleTime + i) / rate;
                const float value =
                    amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * t));
                for (uint32_t c = 0; c < count; ++c) channels[c][i] = value;
              }
              return platform::audio::noErr;
            })) {}
  std::vector<std::shared_ptr<VoradEri::Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return source; }

  std::shared_ptr<platform::audio::AVAudioSourceNode> source;
};

}  // namespace taptest
