#pragma once
// Stand-in for AUAudioUnit, the object face of an audio unit: its bypass
// switch, parameter tree, input bus array, and the blocks that schedule
// parameter ramps and MIDI events for its render thread.
//
// Ramps really move the parameter: the node that owns the unit calls
// `advanceRender` once per rendered slice, which starts each ramp once its
// delay has passed and moves the value linearly to the target over the ramp's
// frames. Bypass, ramps and the tree are safe to use from any thread; no lock
// is held while our code is called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/format/AudioStatus.h"
#include "platform/audio/units/AUParameterTree.h"

namespace platform::audio {

using AUEventSampleTime = int64_t;
using AUAudioFrameCount = uint32_t;

// An event for "as soon as possible"; an offset in frames (below 2^32) may
// be added. Any time from 0 on is a sample time of the unit's own render
// timeline.
inline constexpr AUEventSampleTime AUEventSampleTimeImmediate = -(int64_t{1} << 32);

inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;

// The input or output buses of a unit.
class AUAudioUnitBusArray {
 public:
  AUAudioUnitBusArray(uint32_t count, bool countChangeable, uint32_t maximumCount)
      : count_(count), countChangeable_(countChangeable), maximumCount_(maximumCount) {}
  uint32_t count() const { return count_.load(); }
  bool isCountChangeable() const { return countChangeable_; }
  // setBusCount:error:. Refused (kAudio_ParamError) when the count cannot
  // change or exceeds the unit's maximum.
  OSStatus setBusCount(uint32_t count);

 private:
  std::atomic<uint32_t> count_;
  bool countChangeable_;
  uint32_t maximumCount_;
};

class AUAudioUnit : public std::enable_shared_from_this<AUAudioUnit> {
 public:
  using ScheduleParameterBlock =
      std::function<void(AUEventSampleTime time, AUAudioFrameCount rampFrames,
                         AUParameterAddress address, AUValue value)>;
  using ScheduleMIDIEventBlock = std::function<void(AUEventSampleTime time, uint8_t cable,
                                                    size_t length, const uint8_t* bytes)>;

  struct ScheduledRamp {
    AUEventSampleTime time = 0;
    AUAudioFrameCount rampFrames = 0;
    AUParameterAddress address = 0;
    AUValue value = 0;
    bool operator==(const ScheduledRamp&) const = default;
  };
  struct ScheduledMIDIEvent {
    AUEventSampleTime time = 0;
    uint8_t cable = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const ScheduledMIDIEvent&) const = default;
  };

  // A unit with `inputBusCount` input buses (changeable up to `maximumInputs`
  // when `inputCountChangeable`), taking MIDI when `acceptsMIDI`. Make it
  // shared: its blocks refer back to it weakly and do nothing once it is gone.
  explicit AUAudioUnit(uint32_t inputBusCount = 1, bool inputCountChangeable = false,
                       uint32_t maximumInputs = 1, bool acceptsMIDI = false);

  bool shouldBypassEffect() const { return bypass_.load(); }
  void setShouldBypassEffect(bool bypass) { bypass_.store(bypass); }

  std::shared_ptr<AUParameterTree> parameterTree() const;
  void setParameterTree(std::shared_ptr<AUParameterTree> tree);

  AUAudioUnitBusArray& inputBusses() { return inputBusses_; }

  // Always present: schedules a ramp on this unit (held weakly by the block).
  ScheduleParameterBlock scheduleParameterBlock();
  // Null unless the unit takes MIDI. The events wait for the render thread
  // in a list of fixed size, like the platform's: once it holds
  // `midiEventListCapacity` events the oldest goes for each new one. A unit
  // that is not rendering (see `setRendering`) has no pass to play events
  // in: what is scheduled then is dropped, so that notes played while the
  // engine is stopped neither pile up nor burst out when it starts, except
  // what ends notes (note-offs, a pedal lifted, all notes or sound off,
  // controllers reset, a mode change), which waits for the next pass: the
  // unit's voices outlive a stop or pause.
  // Releases are never lost to the count of other events: those that wait
  // while the unit does not render, and those the full list pushes out,
  // are kept one per channel and key (one per channel and controller for
  // the controllers), a later one replacing the earlier, and reach the next
  // take ahead of the list. So at most 16 × 128 note-offs and a few
  // controllers per channel wait, however many are sent.
  // Every drop, a replaced release included, is counted and logged (once
  // per render pass or stop).
  ScheduleMIDIEventBlock scheduleMIDIEventBlock();
  bool acceptsMIDI() const { return acceptsMIDI_; }
  static constexpr size_t midiEventListCapacity = 2048;
  // MIDI events dropped over the unit's life, by either rule above or by the
  // renderer (`dropMIDIEvents`).
  uint64_t droppedMIDIEventCount() const { return droppedMIDI_.load(); }

  // Whether an engine renders the unit (the engine sets it as it starts,
  // stops, attaches and detaches). Leaving the rendering state drops the
  // MIDI events not yet taken, but for those that end notes.
  void setRendering(bool rendering);
  bool isRendering() const { return rendering_.load(); }

  // What was scheduled, in order, the most recent few thousand (tests).
  std::vector<ScheduledRamp> scheduledRamps() const;
  // The MIDI events scheduled, in order, the most recent few thousand (tests).
  std::vector<ScheduledMIDIEvent> scheduledMIDIEvents() const;
  // Render thread: takes the MIDI events scheduled since the last take, each
  // delivered once (the kept releases first).
  std::vector<ScheduledMIDIEvent> takeMIDIEvents();
  // Render thread: counts (and logs) `count` events the renderer could not
  // keep.
  void dropMIDIEvents(uint64_t count, const char* why);

  // Render thread: moves the ramps by `frames` frames.
  void advanceRender(uint32_t frames);
  // Drops pending ramps and MIDI not yet taken (the node's reset, which
  // AudioUnitReset calls); counts the resets.
  void reset();
  int resetCount() const { return resetCount_.load(); }

 private:
  // Under the lock: keeps a release aside; true when it replaced an earlier
  // one of its slot.
  bool keepRelease(ScheduledMIDIEvent&& event);
  void clearKeptReleases();

  struct ActiveRamp {
    ScheduledRamp ramp;
    int64_t framesUntilStart = 0;
    int64_t framesDone = 0;
    AUValue startValue = 0;
    bool started = false;
  };

  std::atomic<bool> bypass_{false};
  AUAudioUnitBusArray inputBusses_;
  bool acceptsMIDI_;
  std::atomic<int> resetCount_{0};
  std::atomic<bool> rendering_{false};
  std::atomic<uint64_t> droppedMIDI_{0};

  mutable std::mutex mutex_;
  std::shared_ptr<AUParameterTree> tree_;
  std::vector<ScheduledRamp> rampLog_;
  std::vector<ActiveRamp> activeRamps_;
  std::vector<ScheduledMIDIEvent> midiLog_;
  // Events from `midiDropped_` on are pending; the ones before it were
  // dropped as the oldest and are erased in batches (amortised constant time).
  std::vector<ScheduledMIDIEvent> midiPending_;
  size_t midiDropped_ = 0;
  // Releases kept aside (see scheduleMIDIEventBlock), in the order they were
  // first kept, and each one's place there plus one by slot (channel × 256,
  // + 128 for a controller, + key or controller), made at the first.
  std::vector<ScheduledMIDIEvent> keptReleases_;
  std::vector<uint16_t> releaseSlots_;
  bool dropLogged_ = false;  // a drop was logged since the last take or start
};

}  // namespace platform::audio
