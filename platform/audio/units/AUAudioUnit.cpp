#include "platform/audio/units/AUAudioUnit.h"

#include <algorithm>

#include <cstddef>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/units/RecentRecord.h"
#include "platform/log/Log.h"

namespace platform::audio {

namespace {

const log::Logger& dropLog() {
  static const log::Logger logger("com.apple.coreaudio", "AUAudioUnit");
  return logger;
}

// Whether `bytes` end notes that sound: a note-off (or a note-on at
// velocity 0), a pedal lifted (sustain, sostenuto, hold 2), all sound or all
// notes off, controllers reset, or a mode change (which ends every note).
// Voices live on while a unit does not render, so these must reach it.
bool releasesNotes(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 3) return false;
  const uint8_t kind = bytes[0] & 0xF0;
  if (kind == 0x80) return true;
  if (kind == 0x90) return (bytes[2] & 0x7F) == 0;
  if (kind != 0xB0) return false;
  const uint8_t controller = bytes[1] & 0x7F;
  if (controller == 64 || controller == 66 || controller == 69) return (bytes[2] & 0x7F) < 64;
  return controller == 120 || controller == 121 || controller >= 123;
}

// The slot of a release in the list of kept releases: one per channel and
// key for note-offs, one per channel and controller for the others. Omni off
// and on share one, as do mono and poly: the later of a pair is the mode
// that holds, so it replaces the earlier.
size_t releaseSlot(const std::vector<uint8_t>& bytes) {
  const size_t channel = bytes[0] & 0x0F;
  uint8_t number = bytes[1] & 0x7F;
  const bool controller = (bytes[0] & 0xF0) == 0xB0;
  if (controller && (number == 125 || number == 127)) --number;
  return channel * 256 + (controller ? 128 : 0) + number;
}

}  // namespace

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
    ScheduledMIDIEvent event{time, cable, std::vector<uint8_t>(bytes, bytes + length)};
    std::unique_lock lock(unit->mutex_);
    recordRecent(unit->midiLog_, event);
    const char* dropped = nullptr;
    const bool release = releasesNotes(event.bytes);
    if (!unit->rendering_.load()) {
      if (!release) {
        dropped = "the unit is not rendering";
      } else if (unit->keepRelease(std::move(event))) {
        dropped = "a later release of its key replaced it";
      }
    } else {
      auto& pending = unit->midiPending_;
      if (pending.size() - unit->midiDropped_ >= midiEventListCapacity) {
        // The oldest goes, but a release is kept aside: a burst of other
        // events must not leave its note sounding.
        auto& oldest = pending[unit->midiDropped_++];
        if (!releasesNotes(oldest.bytes)) {
          dropped = "the event list is full";
        } else if (unit->keepRelease(std::move(oldest))) {
          dropped = "a later release of its key replaced it";
        }
        oldest = {};  // frees its bytes at once
        if (unit->midiDropped_ >= midiEventListCapacity) {
          pending.erase(pending.begin(),
                        pending.begin() + static_cast<std::ptrdiff_t>(unit->midiDropped_));
          unit->midiDropped_ = 0;
        }
      }
      pending.push_back(std::move(event));
    }
    if (!dropped) return;
    const bool log = !std::exchange(unit->dropLogged_, true);
    lock.unlock();
    unit->droppedMIDI_.fetch_add(1);
    if (log) dropLog().info(fmt::format("MIDI event dropped: {}", dropped));
  };
}

void AUAudioUnit::setRendering(bool rendering) {
  uint64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (rendering_.exchange(rendering) == rendering) return;
    dropLogged_ = false;
    if (!rendering) {
      // What ends a note stays for the next pass, one per key: the voices
      // outlive the stop.
      for (size_t i = midiDropped_; i < midiPending_.size(); ++i) {
        auto& event = midiPending_[i];
        if (!releasesNotes(event.bytes) || keepRelease(std::move(event))) ++dropped;
      }
      midiPending_.clear();
      midiDropped_ = 0;
    }
  }
  if (dropped > 0) dropMIDIEvents(dropped, "the unit stopped rendering");
}

void AUAudioUnit::dropMIDIEvents(uint64_t count, const char* why) {
  if (count == 0) return;
  droppedMIDI_.fetch_add(count);
  dropLog().info(fmt::format("{} MIDI events dropped: {}", count, why));
}

std::vector<AUAudioUnit::ScheduledRamp> AUAudioUnit::scheduledRamps() const {
  std::lock_guard lock(mutex_);
  return rampLog_;
}

std::vector<AUAudioUnit::ScheduledMIDIEvent> AUAudioUnit::scheduledMIDIEvents() const {
  std::lock_guard lock(mutex_);
  return midiLog_;
}

bool AUAudioUnit::keepRelease(ScheduledMIDIEvent&& event) {
  if (releaseSlots_.empty()) releaseSlots_.resize(16 * 256);
  uint16_t& slot = releaseSlots_[releaseSlot(event.bytes)];
  if (slot != 0) {
    keptReleases_[slot - 1] = std::move(event);
    return true;
  }
  keptReleases_.push_back(std::move(event));
  slot = static_cast<uint16_t>(keptReleases_.size());
  return false;
}

void AUAudioUnit::clearKeptReleases() {
  for (const auto& event : keptReleases_) releaseSlots_[releaseSlot(event.bytes)] = 0;
  keptReleases_.clear();
}

std::vector<AUAudioUnit::ScheduledMIDIEvent> AUAudioUnit::takeMIDIEvents() {
  std::vector<ScheduledMIDIEvent> events;
  std::lock_guard lock(mutex_);
  dropLogged_ = false;
  if (midiDropped_ > 0) {
    midiPending_.erase(midiPending_.begin(),
                       midiPending_.begin() + static_cast<std::ptrdiff_t>(midiDropped_));
    midiDropped_ = 0;
  }
  if (keptReleases_.empty()) {
    events.swap(midiPending_);
    return events;
  }
  // The kept releases are older than anything in the list.
  events.reserve(keptReleases_.size() + midiPending_.size());
  for (auto& event : keptReleases_) {
    releaseSlots_[releaseSlot(event.bytes)] = 0;
    events.push_back(std::move(event));
  }
  keptReleases_.clear();
  std::move(midiPending_.begin(), midiPending_.end(), std::back_inserter(events));
  midiPending_.clear();
  return events;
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
  midiPending_.clear();
  midiDropped_ = 0;
  clearKeptReleases();
  resetCount_.fetch_add(1);
}

}  // namespace platform::audio
