#pragma once
// A node over the platform's varispeed unit that keeps its rate in a field
// of its own, with the rate to return to on start(). Setting the rate clamps
// it to 0.25...4, stores it and writes it to the unit; the initialiser
// stores the rate unclamped and does not write it. Started means a rate
// other than 1: stop() remembers the rate and returns to 1, start() returns
// to the remembered rate. Used on the caller's thread; the unit may render
// meanwhile.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioUnitVarispeed.h"

namespace VoradEri {

class VariSpeed : public Node {
 public:
  explicit VariSpeed(std::shared_ptr<Node> input, float rate = 1);

  // A new one-element list: the input.
  std::vector<std::shared_ptr<Node>> connections() const override { return {input_}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override {
    return avAudioNode_;
  }
  void setAvAudioNode(std::shared_ptr<platform::audio::AVAudioNode> node) {
    avAudioNode_ = std::move(node);
  }
  const std::shared_ptr<platform::audio::AVAudioUnitVarispeed>& variSpeedAU() const {
    return variSpeedAU_;
  }

  float rate() const { return rate_; }
  // A value that is not a number is refused (nothing changes).
  void setRate(float rate);
  float lastKnownRate() const { return lastKnownRate_; }
  void setLastKnownRate(float rate) { lastKnownRate_ = rate; }

  bool isStarted() const override { return rate_ != 1; }
  // The remembered rate, clamped, becomes the rate (and the unit's).
  void start() override;
  // Remembers the rate, then sets it (and the unit's) to 1.
  void stop() override;

 private:
  std::shared_ptr<platform::audio::AVAudioUnitVarispeed> variSpeedAU_ =
      platform::audio::AVAudioUnitVarispeed::make();
  std::shared_ptr<Node> input_;
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode_;
  float rate_ = 1;
  float lastKnownRate_ = 1;
};

}  // namespace VoradEri
