#include "platform/audio/engine/AVAudioUnitReverb.h"

#include <array>
#include <cmath>

#include "platform/audio/dsp/ReverbKernel.h"

namespace platform::audio {

namespace {

struct Room {
  float size, damping;
};

// Room size and damping of each preset, in the presets' order.
constexpr std::array<Room, 13> rooms{{
    {0.30f, 0.60f},  // small room
    {0.45f, 0.55f},  // medium room
    {0.60f, 0.50f},  // large room
    {0.70f, 0.45f},  // medium hall
    {0.82f, 0.40f},  // large hall
    {0.55f, 0.10f},  // plate
    {0.50f, 0.35f},  // medium chamber
    {0.65f, 0.30f},  // large chamber
    {0.95f, 0.30f},  // cathedral
    {0.65f, 0.60f},  // large room 2
    {0.72f, 0.50f},  // medium hall 2
    {0.74f, 0.35f},  // medium hall 3
    {0.86f, 0.50f},  // large hall 2
}};

}  // namespace

std::shared_ptr<AVAudioUnitReverb> AVAudioUnitReverb::make() {
  auto state = std::make_shared<State>();
  auto kernel = std::make_shared<ReverbKernel>();
  auto render = [state, kernel](float* const* channels, uint32_t count, uint32_t frames,
                                double rate) {
    const Room room = rooms[static_cast<size_t>(state->preset.load())];
    kernel->process(channels, count, frames, rate,
                    {state->wetDryMix.load(), room.size, room.damping});
  };
  return std::shared_ptr<AVAudioUnitReverb>(new AVAudioUnitReverb(
      state, std::move(render), [kernel] { kernel->reset(); },
      [kernel](uint32_t channels, uint32_t maximumFrames, double rate) {
        kernel->prepare(channels, maximumFrames, rate);
      }));
}

AVAudioUnitReverb::AVAudioUnitReverb(std::shared_ptr<State> state, EffectUnitModel::Render render,
                                     EffectUnitModel::Reset reset,
                                     EffectUnitModel::Prepare prepare)
    : AVAudioUnitEffect(
          {kAudioUnitType_Effect, kAudioUnitSubType_Reverb2, kAudioUnitManufacturer_Apple, 0, 0},
          {}, std::move(render), std::move(reset), std::move(prepare)),
      state_(std::move(state)) {}

void AVAudioUnitReverb::setWetDryMix(float value) {
  if (!std::isnan(value)) state_->wetDryMix.store(value);
}

void AVAudioUnitReverb::loadFactoryPreset(AVAudioUnitReverbPreset preset) {
  const int raw = static_cast<int>(preset);
  if (raw >= 0 && raw < static_cast<int>(rooms.size())) state_->preset.store(raw);
}

AVAudioUnitReverbPreset AVAudioUnitReverb::factoryPreset() const {
  return static_cast<AVAudioUnitReverbPreset>(state_->preset.load());
}

}  // namespace platform::audio
