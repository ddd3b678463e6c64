#pragma once
// Stand-in for AVMusicTrack: one track of a sequencer, with the events it was
// loaded with, its length, looping and loop range, and where it plays to (an
// audio unit or a MIDI endpoint). Used on one thread at a time, as the
// sequencer that owns it.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/music/EventBytes.h"

namespace platform::audio {

// A span of a track in beats (AVBeatRange).
struct AVBeatRange {
  double start = 0;
  double length = 0;
  bool operator==(const AVBeatRange&) const = default;
};

// One event of a track: its time in beats and its bytes as in the file
// (a channel or system message, or FF, type and data of a meta event).
struct AVMusicEvent {
  double beat = 0;
  EventBytes bytes;
  bool operator==(const AVMusicEvent&) const = default;
};

class AVMusicTrack {
 public:
  AVMusicTrack(std::vector<AVMusicEvent> events, double lengthInBeats)
      : events_(std::move(events)), lengthInBeats_(lengthInBeats) {}

  const std::vector<AVMusicEvent>& events() const { return events_; }

  // The track's length; it starts as the time of its last event (the end of
  // track) and may be set longer or shorter.
  double lengthInBeats() const { return lengthInBeats_; }
  void setLengthInBeats(double beats) { lengthInBeats_ = beats; }

  bool isLoopingEnabled() const { return loopingEnabled_; }
  void setLoopingEnabled(bool enabled) { loopingEnabled_ = enabled; }
  // The part that repeats while looping; a length of 0 means the whole track.
  AVBeatRange loopRange() const { return loopRange_; }
  void setLoopRange(AVBeatRange range) { loopRange_ = range; }

  // Setting one destination clears the other, as on the platform.
  std::shared_ptr<AVAudioUnit> destinationAudioUnit() const { return destinationAudioUnit_; }
  void setDestinationAudioUnit(std::shared_ptr<AVAudioUnit> unit) {
    destinationAudioUnit_ = std::move(unit);
    destinationMIDIEndpoint_ = 0;
  }
  uint32_t destinationMIDIEndpoint() const { return destinationMIDIEndpoint_; }
  void setDestinationMIDIEndpoint(uint32_t endpoint) {
    destinationMIDIEndpoint_ = endpoint;
    destinationAudioUnit_.reset();
  }

 private:
  std::vector<AVMusicEvent> events_;
  double lengthInBeats_;
  bool loopingEnabled_ = false;
  AVBeatRange loopRange_;
  std::shared_ptr<AVAudioUnit> destinationAudioUnit_;
  uint32_t destinationMIDIEndpoint_ = 0;
};

}  // namespace platform::audio
