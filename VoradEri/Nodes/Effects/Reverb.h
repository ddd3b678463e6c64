#pragma once
// A node over the platform's reverb unit that keeps its dry/wet mix (0 dry
// ... 1 wet) in a field of its own. start()/play() give the unit that mix,
// stop()/bypass() turn the unit fully dry; none of them touches `isStarted`
// or the unit's bypass. Used on the caller's thread; the unit may render
// meanwhile.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioUnitReverb.h"

namespace VoradEri {

class Reverb : public Node {
 public:
  // Stores `dryWetMix` as given (not clamped) and writes it × 100 to the unit.
  explicit Reverb(std::shared_ptr<Node> input, float dryWetMix = 0.5f);

  // A new one-element list: the input.
  std::vector<std::shared_ptr<Node>> connections() const override { return {input_}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override {
    return avAudioNode_;
  }
  void setAvAudioNode(std::shared_ptr<platform::audio::AVAudioNode> node) {
    avAudioNode_ = std::move(node);
  }
  const std::shared_ptr<platform::audio::AVAudioUnitReverb>& reverbAU() const { return reverbAU_; }

  void start() override;
  void play() override;
  void stop() override;
  void bypass() override;

  float dryWetMix() const { return dryWetMix_; }
  // Clamps to 0...1, stores, and writes the stored value × 100 to the unit.
  // A value that is not a number is refused (nothing changes).
  void setDryWetMix(float mix);
  template <typename Change>
  void updateDryWetMix(Change&& change) {
    float mix = dryWetMix();
    change(mix);
    setDryWetMix(mix);
  }

  // A plain flag, true when made, that the class itself never changes.
  bool isStarted() const override { return isStarted_; }
  void setIsStarted(bool started) { isStarted_ = started; }

  // Hands the preset to the unit; the mix stays as it is.
  void loadFactoryPreset(platform::audio::AVAudioUnitReverbPreset preset);

 private:
  std::shared_ptr<platform::audio::AVAudioUnitReverb> reverbAU_ =
      platform::audio::AVAudioUnitReverb::make();
  std::shared_ptr<Node> input_;
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode_;
  float dryWetMix_ = 0.5f;
  bool isStarted_ = true;
};

}  // namespace VoradEri
