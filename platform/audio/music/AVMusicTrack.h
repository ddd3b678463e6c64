#pragma once
// Stand-in for AVMusicTrack: one track of a sequencer, with the events it was
// loaded with, its length, looping and loop range, and where it plays to (an
// audio unit or a MIDI endpoint). Used on one thread at a time, as the
// sequencer that owns it.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The events stay in the file's bytes (shared by the tracks of one load)
// and are read out when asked for: a file near the loaders' bound holds tens
// of millions of events, and its bytes are their most compact form.
class AVMusicTrack {
 public:
  // The track chunk [begin, end) of `file`, which holds `eventCount` events
  // at `ticksPerQuarterNote` (a file StandardMIDIFile::layout took).
  AVMusicTrack(std::shared_ptr<const std::vector<uint8_t>> file, size_t begin, size_t end,
               size_t eventCount, double ticksPerQuarterNote, double lengthInBeats)
      : file_(std::move(file)),
        begin_(begin),
        end_(end),
        eventCount_(eventCount),
        ticksPerQuarterNote_(ticksPerQuarterNote),
        lengthInBeats_(lengthInBeats) {}

  // The events, each a copy of its own.
  std::vector<AVMusicEvent> events() const;
  size_t eventCount() const { return eventCount_; }
  // Hands each event to `f(beat, bytes, size)` in file order (the bytes
  // valid during the call only).
  void forEachEvent(const std::function<void(double, const uint8_t*, size_t)>& f) const;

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
  std::shared_ptr<const std::vector<uint8_t>> file_;
  size_t begin_;
  size_t end_;
  size_t eventCount_;
  double ticksPerQuarterNote_;
  double lengthInBeats_;
  bool loopingEnabled_ = false;
  AVBeatRange loopRange_;
  std::shared_ptr<AVAudioUnit> destinationAudioUnit_;
  uint32_t destinationMIDIEndpoint_ = 0;
};

}  // namespace platform::audio
