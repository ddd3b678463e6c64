#include "platform/audio/units/AUAudioUnit.h"

#include <algorithm>

#include "platform/audio/units/RecentRecord.h"

namespace platform::audio {

OSStatus AUAudioUnitBusArray::setBusCount(uint32_t count) {
  if (!countChangeable_ || count > maximumCount_) return kAudio_ParamError;
  count_.store(count);
  return noErr;
}

AUAudioUnit::AUAudioUnit(uint32_t inputBusCount, bool inputCountChangeable, uint32_t maximumInputs,
                         bool acceptsMIDI)
    : inputBusses_(inputBusCount, inputCountChangeable, maximumInputs), acceptsMIDI_(acceptsMIDI) {}

std::shared_ptr<AUParameterTree> AUAudioUnit::parameterTree() const {
  std::lock_guard lock(mutex_);
  return tree_;
}

void AUAudioUnit::setParameterTree(std::shared_ptr<AUParameterTree> tree) {
  std::lock_guard lock(mutex_);
  tree_ = std::move(tree);
}

AUAudioUnit::ScheduleParameterBlock AUAudioUnit::scheduleParameterBlock() {
  std::weak_ptr<AUAudioUnit> weak = weak_from_this();
  return [weak](AUEventSampleTime time, AUAudioFrameCount rampFrames, AUParameterAddress address,
                AUValue value) {
    auto unit = weak.lock();
    if (!unit) return;
    ScheduledRamp ramp{time, rampFrames, address, value};
    // Times at or after "immediate" count frames from now; any earlier
    // absolute time is treated as now.
    const int64_t delay = time >= AUEventSampleTimeImmediate
                              ? std::min<int64_t>(time - AUEventSampleTimeImmediate, INT32_MAX)
                              : 0;
    std::lock_guard lock(unit->mutex_);
    recordRecent(unit->rampLog_, ramp);
    unit->activeRamps_.push_back({ramp, delay, 0, 0, false});
  };
}

AUAudioUnit::ScheduleMIDIEventBlock AUAudioUnit::scheduleMIDIEventBlock() {
  if (!acceptsMIDI_) return nullptr;
  std::weak_ptr<AUAudioUnit> weak = weak_from_this();
  return [weak](AUEventSampleTime time, uint8_t cable, size_t length, const uint8_t* bytes) {
    auto unit = weak.lock();
    if (!unit) return;
    std::lock_guard lock(unit->mutex_);
    recordRecent(unit->midiLog_, {time, cable, std::vector<uint8_t>(bytes, bytes + length)});
  };
}

std::vector<AUAudioUnit::ScheduledRamp> AUAudioUnit::scheduledRamps() const {
  std::lock_guard lock(mutex_);
  return rampLog_;
}

std::vector<AUAudioUnit::ScheduledMIDIEvent> AUAudioUnit::scheduledMIDIEvents() const {
  std::lock_guard lock(mutex_);
  return midiLog_;
}

void AUAudioUnit::advanceRender(uint32_t frames) {
  std::lock_guard lock(mutex_);
  if (activeRamps_.empty() || !tree_) return;
  for (auto& active : activeRamps_) {
    auto parameter = tree_->parameterWithAddress(active.ramp.address);
    if (!parameter) {
      active.framesDone = active.ramp.rampFrames;  // nothing to move: drop it
      active.started = true;
      continue;
    }
    int64_t available = frames;
    if (!active.started) {
      const int64_t wait = std::min(active.framesUntilStart, available);
      active.framesUntilStart -= wait;
      available -= wait;
      if (active.framesUntilStart > 0) continue;
      active.started = true;
      active.startValue = parameter->value();
    }
    active.framesDone = std::min<int64_t>(active.framesDone + available, active.ramp.rampFrames);
    const AUValue progress = active.ramp.rampFrames == 0
                                 ? 1.0f
                                 : static_cast<AUValue>(active.framesDone) /
                                       static_cast<AUValue>(active.ramp.rampFrames);
    parameter->setValueFromRender(active.startValue +
                                  (active.ramp.value - active.startValue) * progress);
  }
  std::erase_if(activeRamps_,
                [](const ActiveRamp& a) { return a.started && a.framesDone >= a.ramp.rampFrames; });
}

void AUAudioUnit::reset() {
  std::lock_guard lock(mutex_);
  activeRamps_.clear();
  resetCount_.fetch_add(1);
}

}  // namespace platform::audio
