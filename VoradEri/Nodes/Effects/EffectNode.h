#pragma once
// The mechanics every effect node shares, whatever its unit: one input held
// strongly, the unit it owns, and `start()` / `stop()` that switch the unit's
// bypass together with a stored `isStarted` flag (true when made). The
// members add their parameters (see EffectNodeSupport.h). Used on the
// caller's thread; the unit may render meanwhile.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/Node.h"

namespace VoradEri {

template <typename Unit>
class EffectNode : public Node {
 public:
  // A new one-element list: the input.
  std::vector<std::shared_ptr<Node>> connections() const override { return {input_}; }
  // The unit, the same object for the node's life.
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return unit_; }

  // A plain flag: setting it leaves the unit's bypass alone, so the two may
  // disagree until the next start() or stop().
  bool isStarted() const override { return isStarted_; }
  void setIsStarted(bool started) { isStarted_ = started; }
  // Clears the unit's bypass and sets the flag.
  void start() override {
    unit_->setBypass(false);
    isStarted_ = true;
  }
  // Sets the unit's bypass and clears the flag.
  void stop() override {
    unit_->setBypass(true);
    isStarted_ = false;
  }

 protected:
  EffectNode(std::shared_ptr<Unit> unit, std::shared_ptr<Node> input)
      : unit_(std::move(unit)), input_(std::move(input)) {}

  const std::shared_ptr<Unit> unit_;

 private:
  const std::shared_ptr<Node> input_;
  bool isStarted_ = true;
};

}  // namespace VoradEri
