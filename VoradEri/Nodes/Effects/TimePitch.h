#pragma once
// A node over the platform's time-pitch unit that keeps its rate, pitch (in
// cents) and overlap in fields of its own. Setting one clamps it (rate
// 0.03125...32, pitch -2400...2400, overlap 3...32), stores it and writes it
// to the unit; the initialiser stores its values unclamped and leaves the
// unit's own settings until a setting is next set. Started means the unit is
// not bypassed. Used on the caller's thread; the unit may render meanwhile.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioUnitTimePitch.h"

namespace VoradEri {

class TimePitch : public Node {
 public:
  explicit TimePitch(std::shared_ptr<Node> input, float rate = 1, float pitch = 0,
                     float overlap = 8);

  // A new one-element list: the input.
  std::vector<std::shared_ptr<Node>> connections() const override { return {input_}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override {
    return avAudioNode_;
  }
  void setAvAudioNode(std::shared_ptr<platform::audio::AVAudioNode> node) {
    avAudioNode_ = std::move(node);
  }
  const std::shared_ptr<platform::audio::AVAudioUnitTimePitch>& timePitchAU() const {
    return timePitchAU_;
  }

  // A value that is not a number is refused (nothing changes).
  float rate() const { return rate_; }
  void setRate(float rate);
  float pitch() const { return pitch_; }
  void setPitch(float pitch);
  float overlap() const { return overlap_; }
  void setOverlap(float overlap);

  // True while the unit is not bypassed.
  bool isStarted() const override { return !timePitchAU_->bypass(); }
  void start() override { timePitchAU_->setBypass(false); }
  void stop() override { timePitchAU_->setBypass(true); }

 private:
  std::shared_ptr<platform::audio::AVAudioUnitTimePitch> timePitchAU_ =
      platform::audio::AVAudioUnitTimePitch::make();
  std::shared_ptr<Node> input_;
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode_;
  float rate_ = 1;
  float pitch_ = 0;
  float overlap_ = 8;
};

}  // namespace VoradEri
