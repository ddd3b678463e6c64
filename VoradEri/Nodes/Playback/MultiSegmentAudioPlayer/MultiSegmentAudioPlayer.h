#pragma once
// Plays file segments placed on a caller's timeline (clips in a track) on
// one player node wired to a mixer node, the node the graph sees. Given the
// timeline position that stands for "now", every segment not yet over is
// scheduled at the host time it must sound, skipping into segments that have
// begun. It keeps no play state of its own.
//
// Operations run on the caller's thread without locks; the segments'
// completion handlers are called by the platform on its own thread.

#include <memory>
#include <vector>

#include "VoradEri/Nodes/HasInternalConnections.h"
#include "VoradEri/Nodes/Node.h"
#include "VoradEri/Nodes/Playback/MultiSegmentAudioPlayer/StreamableAudioSegment.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioPlayerNode.h"

namespace VoradEri {

class MultiSegmentAudioPlayer : public Node, public HasInternalConnections {
 public:
  MultiSegmentAudioPlayer();

  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return mixerNode_; }
  const std::shared_ptr<platform::audio::AVAudioPlayerNode>& playerNode() const {
    return playerNode_;
  }
  const std::shared_ptr<platform::audio::AVAudioMixerNode>& mixerNode() const { return mixerNode_; }
  float volume() const { return playerNode_->volume(); }
  void setVolume(float volume) { playerNode_->setVolume(volume); }

  void play() override;
  // Drops everything scheduled.
  void stop() override;

  // Schedules every segment that is not over at `referenceTime` (seconds on
  // the segments' timeline that stand for the moment of the call). A
  // segment whose frames cannot be given to the platform (ending before its
  // start offset, more than 2^32 − 1 frames, or times without a frame
  // position) is skipped and logged.
  void scheduleSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments,
                        double referenceTime);
  void playSegments(const std::vector<std::shared_ptr<StreamableAudioSegment>>& segments,
                    double referenceTime);

  // Wires the player node to the mixer node once ("Engine is nil" while the
  // mixer node is not attached).
  void makeInternalConnections() override;

 private:
  const std::shared_ptr<platform::audio::AVAudioPlayerNode> playerNode_;
  const std::shared_ptr<platform::audio::AVAudioMixerNode> mixerNode_;
};

}  // namespace VoradEri
