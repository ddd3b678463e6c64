// Settings changed on the caller's thread while the engine's render thread
// processes the same nodes (run under ThreadSanitizer as well).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Nodes/Effects/Delay.h"
#include "VoradEri/Nodes/Effects/Distortion.h"
#include "VoradEri/Nodes/Effects/LowPassFilter.h"
#include "VoradEri/Nodes/Effects/Reverb.h"
#include "VoradEri/Nodes/Effects/TimePitch.h"
#include "VoradEri/Nodes/Effects/VariSpeed.h"
#include "VoradEri/Nodes/Generators/PlaygroundNoiseGenerator.h"
#include "VoradEri/Nodes/Generators/PlaygroundOscillator.h"
#include "VoradEri/Nodes/Mixing/Mixer.h"

namespace VoradEri {
namespace {

TEST(EffectConcurrencyTest, SettingsChangeWhileTheRenderThreadReadsThem) {
  auto oscillator = std::make_shared<PlaygroundOscillator>();
  auto noise = std::make_shared<PlaygroundNoiseGenerator>(0.1f);
  oscillator->start();
  noise->start();
  auto distortion = std::make_shared<Distortion>(oscillator);
  auto delay = std::make_shared<Delay>(distortion);
  auto filter = std::make_shared<LowPassFilter>(noise);
  auto reverb = std::make_shared<Reverb>(filter);
  auto pitch = std::make_shared<TimePitch>(delay);
  auto speed = std::make_shared<VariSpeed>(reverb);
  auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{pitch, speed});

  AudioEngine engine;
  engine.setOutput(mixer);
  engine.start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    const float f = static_cast<float>(i % 100);
    oscillator->setFrequency(100 + 10 * f);
    oscillator->setAmplitude(f / 100);
    if (i % 50 == 0) oscillator->setWaveform(std::make_shared<Table>(TableType::Kind::square));
    noise->setAmplitude(f / 100);
    distortion->setFinalMix(f);
    distortion->setDelay(5 * f);
    delay->setTime(f / 50);
    delay->setFeedback(2 * f - 100);
    filter->setCutoffFrequency(100 + 200 * f);
    reverb->setDryWetMix(f / 100);
    pitch->setPitch(24 * f - 1200);
    speed->setRate(0.25f + f / 30);
    if (i % 7 == 0) distortion->stop(), filter->stop();
    if (i % 11 == 0) distortion->start(), filter->start();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  engine.stop();
  EXPECT_GE(oscillator->currentPhase(), 0);
  EXPECT_LT(oscillator->currentPhase(), PlaygroundOscillator::twoPi);
}

}  // namespace
}  // namespace VoradEri
