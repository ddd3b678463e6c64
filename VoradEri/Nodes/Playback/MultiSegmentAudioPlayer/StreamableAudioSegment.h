#pragma once
// One clip on a caller's timeline for MultiSegmentAudioPlayer: the file it
// plays from, where on the timeline it starts to sound, and the part of the
// file it plays. The caller supplies the segments.

#include <functional>
#include <memory>

#include "platform/audio/files/AVAudioFile.h"

namespace VoradEri {

class StreamableAudioSegment {
 public:
  virtual ~StreamableAudioSegment() = default;
  virtual std::shared_ptr<platform::audio::AVAudioFile> audioFile() const = 0;
  // Seconds on the caller's timeline.
  virtual double playbackStartTime() const = 0;
  // Seconds into the file.
  virtual double fileStartTime() const = 0;
  virtual double fileEndTime() const = 0;
  // Handed to the platform with the segment; called on the platform's
  // completion thread, not moved to another queue.
  virtual std::function<void()> completionHandler() const { return nullptr; }
};

}  // namespace VoradEri
