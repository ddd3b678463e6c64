#include "VoradEri/Nodes/Effects/TimePitch.h"

#include <algorithm>
#include <cmath>

namespace VoradEri {

TimePitch::TimePitch(std::shared_ptr<Node> input, float rate, float pitch, float overlap)
    : input_(std::move(input)),
      avAudioNode_(timePitchAU_),
      rate_(rate),
      pitch_(pitch),
      overlap_(overlap) {}

void TimePitch::setRate(float rate) {
  if (std::isnan(rate)) return;
  rate_ = std::clamp(rate, 0.03125f, 32.0f);
  timePitchAU_->setRate(rate_);
}

void TimePitch::setPitch(float pitch) {
  if (std::isnan(pitch)) return;
  pitch_ = std::clamp(pitch, -2400.0f, 2400.0f);
  timePitchAU_->setPitch(pitch_);
}

void TimePitch::setOverlap(float overlap) {
  if (std::isnan(overlap)) return;
  overlap_ = std::clamp(overlap, 3.0f, 32.0f);
  timePitchAU_->setOverlap(overlap_);
}

}  // namespace VoradEri
