/*
 * Holds one parameter's value within its range and tells observers of changes. Both setValue forms
 * end in one path: clamp, store, copy the observer list under the lock, then call each observer on
 * the caller's thread. Values from the render side take a shorter path that stores without
 * notifying.
 */
#include "platform/audio/units/AUParameter.h"

#include <cmath>

namespace platform::audio {

AUParameter::AUParameter(std::string identifier, std::string name, AUParameterAddress address,
                         AUValue min, AUValue max, AudioUnitParameterUnit unit,
                         std::optional<std::string> unitName, uint32_t flags,
                         std::vector<std::string> valueStrings,
                         std::vector<uint64_t> dependentParameters)
    : AUParameterNode(std::move(identifier), std::move(name)),
      address_(address),
      min_(min),
      max_(max),
      unit_(unit),
      unitName_(std::move(unitName)),
      flags_(flags),
      valueStrings_(std::move(valueStrings)),
      dependentParameters_(std::move(dependentParameters)) {
  // Zero may lie outside the range: with 20 to 20000 the parameter starts at 20.
  value_ = clamped(0);
}

AUValue AUParameter::clamped(AUValue value) const {
  if (value < min_) return min_;
  if (value > max_) return max_;
  return value;
}

void AUParameter::setValue(AUValue value) {
  setValue(value, nullptr, 0, AUParameterAutomationEventType::value);
}

void AUParameter::setValue(AUValue value, const void*, uint64_t hostTime,
                           AUParameterAutomationEventType eventType) {
  // NaN fails both comparisons in clamped() and would be stored as it is, so it is turned away
  // first.
  if (std::isnan(value)) return;
  const AUValue stored = clamped(value);
  value_.store(stored, std::memory_order_relaxed);
  std::vector<std::shared_ptr<AUParameterAutomationObserver>> observers;
  {
    // The shared pointers copied here keep an observer alive through its call even if it is
    // removed meanwhile, and calling after the unlock lets it add or remove observers.
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  // Observers get the clamped value: 12 against a maximum of 10 reports 10.
  const std::vector<AUParameterAutomationEvent> events{{hostTime, address_, stored, eventType}};
  for (const auto& observer : observers) (*observer)(events);
}

// AUAudioUnit::advanceRender calls this holding the unit's mutex, so an observer run from here
// could deadlock by calling back into the unit.
void AUParameter::setValueFromRender(AUValue value) {
  if (!std::isnan(value)) value_.store(clamped(value), std::memory_order_relaxed);
}

AUParameterObserverToken AUParameter::tokenByAddingParameterAutomationObserver(
    AUParameterAutomationObserver observer) {
  std::lock_guard lock(observersMutex_);
  const auto token = nextToken_++;
  observers_[token] = std::make_shared<AUParameterAutomationObserver>(std::move(observer));
  return token;
}

void AUParameter::removeParameterObserver(AUParameterObserverToken token) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(token);
}

size_t AUParameter::observerCount() const {
  std::lock_guard lock(observersMutex_);
  return observers_.size();
}

}  // namespace platform::audio
