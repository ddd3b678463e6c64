#pragma once
// Renders a platform node graph offline: a source playing a given signal on
// every channel feeds `first`, `last` feeds the output node, and `render`
// pulls the first channel of the output in slices of 256 frames.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioSourceNode.h"

namespace testsupport {

using namespace platform::audio;

inline std::vector<float> sineWave(double frequency, uint32_t frames, double amplitude = 0.5,
                                   double rate = 44100) {
  std::vector<float> out(frames);
  for (uint32_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  return out;
}

inline double rmsOf(const std::vector<float>& v, size_t from = 0) {
  double sum = 0;
  for (size_t i = from; i < v.size(); ++i) sum += double{v[i]} * v[i];
  return v.size() > from ? std::sqrt(sum / double(v.size() - from)) : 0.0;
}

inline int zeroCrossingsOf(const std::vector<float>& v, size_t from = 0) {
  int n = 0;
  for (size_t i = from + 1; i < v.size(); ++i)
    if ((v[i - 1] < 0) != (v[i] < 0)) ++n;
  return n;
}

// A source node that plays `signal` (then silence) on every channel.
inline std::shared_ptr<AVAudioSourceNode> signalSource(std::vector<float> signal) {
  return AVAudioSourceNode::make([signal = std::move(signal)](bool&, int64_t time, uint32_t frames,
                                                              float* const* channels,
                                                              uint32_t count) {
    for (uint32_t i = 0; i < frames; ++i) {
      const auto at = static_cast<size_t>(time) + i;
      const float x = at < signal.size() ? signal[at] : 0.0f;
      for (uint32_t c = 0; c < count; ++c) channels[c][i] = x;
    }
    return noErr;
  });
}

class OfflineRender {
 public:
  explicit OfflineRender(double rate = 44100) : format_(AVAudioFormat::standardFormat(rate, 2)) {
    EXPECT_FALSE(
        engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format_, 256));
  }

  // Plays `signal` through the chain `first` ... `last` (already connected
  // between themselves, or one node for both).
  void chain(std::vector<float> signal, const std::shared_ptr<AVAudioNode>& first,
             const std::shared_ptr<AVAudioNode>& last) {
    auto source = signalSource(std::move(signal));
    EXPECT_TRUE(engine.attachNode(source));
    for (const auto& node : {first, last}) {
      if (node->engine() == nullptr) {
        EXPECT_TRUE(engine.attachNode(node));
      }
    }
    EXPECT_TRUE(engine.connect(source, first, format_));
    EXPECT_TRUE(engine.connect(last, engine.outputNode().shared_from_this(), format_));
  }

  // The first channel of `frames` rendered frames; starts the engine if needed.
  std::vector<float> render(uint32_t frames) {
    if (!engine.isRunning()) {
      EXPECT_FALSE(engine.start());
    }
    std::vector<float> out;
    auto buffer = AVAudioPCMBuffer::make(format_, 256);
    while (out.size() < frames) {
      const auto n = std::min<uint32_t>(256, frames - static_cast<uint32_t>(out.size()));
      std::optional<AudioError> error;
      EXPECT_EQ(engine.renderOffline(n, *buffer, error),
                AVAudioEngineManualRenderingStatus::success);
      out.insert(out.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + n);
    }
    return out;
  }

  const std::shared_ptr<const AVAudioFormat>& format() const { return format_; }

  AVAudioEngine engine;

 private:
  std::shared_ptr<const AVAudioFormat> format_;
};

}  // namespace testsupport
