#pragma once
// Stand-in for AVAudioEngine, as far as the sequencer and the library's
// settings need it: an engine that is running or not, with its output node.
// Its node graph grows here when something needs it. Safe from any thread.

#include <atomic>

#include "platform/audio/AVAudioOutputNode.h"

namespace platform::audio {

class AVAudioEngine {
 public:
  AVAudioEngine() = default;
  AVAudioEngine(const AVAudioEngine&) = delete;
  AVAudioEngine& operator=(const AVAudioEngine&) = delete;

  void start() { running_ = true; }
  void stop() { running_ = false; }
  bool isRunning() const { return running_; }

  // The node that feeds the output device; lives as long as the engine.
  AVAudioOutputNode& outputNode() { return outputNode_; }

 private:
  std::atomic<bool> running_{false};
  AVAudioOutputNode outputNode_;
};

// Stand-in for an audio-unit node (AVAudioUnit): something a sequencer track
// can play into. Compared by identity.
class AVAudioUnit {
 public:
  virtual ~AVAudioUnit() = default;
};

}  // namespace platform::audio
