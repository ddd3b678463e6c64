#include "VoradEri/Nodes/Effects/VariSpeed.h"

#include <algorithm>
#include <cmath>

namespace VoradEri {

namespace {

// A remembered rate that is not a number (the initialiser stores what it
// is given) returns to the neutral rate.
float clampedRate(float rate) {
  return std::isnan(rate) ? 1.0f : std::clamp(rate, 0.25f, 4.0f);
}

}  // namespace

VariSpeed::VariSpeed(std::shared_ptr<Node> input, float rate)
    : input_(std::move(input)), avAudioNode_(variSpeedAU_), rate_(rate), lastKnownRate_(rate) {}

void VariSpeed::setRate(float rate) {
  if (std::isnan(rate)) return;
  rate_ = clampedRate(rate);
  variSpeedAU_->setRate(rate_);
}

void VariSpeed::start() {
  rate_ = clampedRate(lastKnownRate_);
  variSpeedAU_->setRate(rate_);
}

void VariSpeed::stop() {
  lastKnownRate_ = rate_;
  rate_ = 1;
  variSpeedAU_->setRate(1);
}

}  // namespace VoradEri
