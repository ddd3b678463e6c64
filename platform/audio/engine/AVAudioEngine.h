#pragma once
// Stand-in for AVAudioEngine: a graph of attached nodes joined by
// connections (source node and output bus to target node and input bus, each
// in a format), with the output node that feeds the device and the input
// node of the hardware input.
//
// Audio really flows: a render pass pulls from the output node through the
// connections, each node rendering once per pass. A node asks its inputs for
// as many frames as it needs (`AVAudioNode::inputFramesFor`): a varispeed at
// rate 2 pulls twice the frames it renders, and its inputs run on their own
// timeline, that much ahead. A running engine (not in
// manual rendering mode) renders slices of 512 frames on a render thread of
// its own at the pace of real time; in manual rendering mode the caller
// pulls slices with `renderOffline`.
//
// The graph refuses what would break a pass: connecting a node to itself or
// into a cycle, nodes not attached to this engine, and buses out of range.
// The engine holds its attached nodes; when it goes, it detaches them.
// Safe from any thread; no lock is held while a node's code runs.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/engine/AVAudioConnectionPoint.h"
#include "platform/audio/engine/AVAudioInputNode.h"
#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/engine/AVAudioOutputNode.h"
#include "platform/audio/engine/AVAudioUnit.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioError.h"

namespace platform::audio {

enum class AVAudioEngineManualRenderingMode { offline = 0, realtime = 1 };

enum class AVAudioEngineManualRenderingStatus : int {
  error = -1,
  success = 0,
  insufficientDataFromInputNode = 1,
  cannotDoInCurrentContext = 2,
};

// The platform's codes for manual rendering misuse.
inline constexpr OSStatus kAVAudioEngineManualRenderingError_InvalidMode = -80800;
inline constexpr OSStatus kAVAudioEngineManualRenderingError_Initialized = -80801;
inline constexpr OSStatus kAVAudioEngineManualRenderingError_NotRunning = -80802;

class AVAudioEngine {
 public:
  // One connection of the graph.
  struct Connection {
    std::shared_ptr<AVAudioNode> source;
    AVAudioNodeBus sourceBus = 0;
    std::shared_ptr<AVAudioNode> target;
    AVAudioNodeBus targetBus = 0;
    std::shared_ptr<const AVAudioFormat> format;
  };

  AVAudioEngine();
  ~AVAudioEngine();
  AVAudioEngine(const AVAudioEngine&) = delete;
  AVAudioEngine& operator=(const AVAudioEngine&) = delete;

  // attachNode:. A node attached to another engine is refused (false).
  bool attachNode(const std::shared_ptr<AVAudioNode>& node);
  // detachNode:: its connections go with it. Nodes of another engine, the
  // output and the input node are left alone.
  void detachNode(const std::shared_ptr<AVAudioNode>& node);
  std::vector<std::shared_ptr<AVAudioNode>> attachedNodes() const;

  // connect:to:format:: source bus 0 to the target's next free input bus
  // (a mixer) or bus 0 (any other node). A null format takes the source's.
  bool connect(const std::shared_ptr<AVAudioNode>& source,
               const std::shared_ptr<AVAudioNode>& target,
               std::shared_ptr<const AVAudioFormat> format);
  // connect:to:fromBus:toBus:format:: what the source bus or the target bus
  // was connected to before is disconnected.
  bool connect(const std::shared_ptr<AVAudioNode>& source,
               const std::shared_ptr<AVAudioNode>& target, AVAudioNodeBus fromBus,
               AVAudioNodeBus toBus, std::shared_ptr<const AVAudioFormat> format);
  // connect:toConnectionPoints:fromBus:format:: the source bus feeds exactly
  // these points afterwards. Refused as a whole when any point is.
  bool connect(const std::shared_ptr<AVAudioNode>& source,
               const std::vector<AVAudioConnectionPoint>& points, AVAudioNodeBus fromBus,
               std::shared_ptr<const AVAudioFormat> format);

  void disconnectNodeInput(const AVAudioNode& node);
  void disconnectNodeInput(const AVAudioNode& node, AVAudioNodeBus bus);
  void disconnectNodeOutput(const AVAudioNode& node);
  void disconnectNodeOutput(const AVAudioNode& node, AVAudioNodeBus bus);

  std::optional<AVAudioConnectionPoint> inputConnectionPoint(const AVAudioNode& node,
                                                             AVAudioNodeBus bus) const;
  std::vector<AVAudioConnectionPoint> outputConnectionPoints(const AVAudioNode& node,
                                                             AVAudioNodeBus bus) const;
  std::vector<Connection> connections() const;
  // Formats of the connection from or into a node's bus; null when none.
  std::shared_ptr<const AVAudioFormat> formatOfOutput(const AVAudioNode* node,
                                                      AVAudioNodeBus bus) const;
  std::shared_ptr<const AVAudioFormat> formatOfInput(const AVAudioNode* node,
                                                     AVAudioNodeBus bus) const;

  // The node that feeds the output device; lives as long as the engine.
  AVAudioOutputNode& outputNode() { return *outputNode_; }
  AVAudioInputNode& inputNode() { return *inputNode_; }

  // startAndReturnError:. Fails with a failure set by a test.
  std::optional<AudioError> start();
  void stop();
  void pause();
  void prepare() {}
  // Resets every attached unit's render state and the sample time.
  void reset();
  bool isRunning() const { return running_.load(); }

  std::optional<AudioError> enableManualRenderingMode(AVAudioEngineManualRenderingMode mode,
                                                      std::shared_ptr<const AVAudioFormat> format,
                                                      uint32_t maximumFrameCount);
  void disableManualRenderingMode();
  bool isInManualRenderingMode() const { return manual_.load(); }
  AVAudioEngineManualRenderingMode manualRenderingMode() const;
  // The manual rendering format; the output node's format outside that mode.
  std::shared_ptr<const AVAudioFormat> manualRenderingFormat() const;
  uint32_t manualRenderingMaximumFrameCount() const;
  int64_t manualRenderingSampleTime() const { return sampleTime_.load(); }

  // renderOffline:toBuffer:error:. Fills `buffer` with `frames` frames in its
  // own channel count and sets its frame length. Fails (status error, with
  // an error) outside manual rendering, while stopped, above the maximum
  // frame count or the buffer's capacity, or for a buffer of other than
  // 32-bit float samples; answers cannotDoInCurrentContext while another
  // pass runs.
  AVAudioEngineManualRenderingStatus renderOffline(uint32_t frames, AVAudioPCMBuffer& buffer,
                                                   std::optional<AudioError>& error);

  // Tests: the next start fails with this status (none: starts succeed);
  // the next offline renders answer these statuses, in order, without rendering.
  void setStartFailure(std::optional<OSStatus> status);
  void queueRenderStatuses(std::vector<AVAudioEngineManualRenderingStatus> statuses);
  int startCount() const { return startCount_.load(); }

 private:
  bool isAttachedLocked(const AVAudioNode* node) const;
  bool reachesLocked(const AVAudioNode* from, const AVAudioNode* to) const;
  bool canConnectLocked(const AVAudioNode& source, const AVAudioNode& target,
                        AVAudioNodeBus toBus) const;
  std::shared_ptr<const AVAudioFormat> chooseFormat(
      const std::shared_ptr<AVAudioNode>& source,
      std::shared_ptr<const AVAudioFormat> format) const;
  // One pass pulled from the output node; `channels` × `frames`.
  struct Pass;
  AudioChannels renderPass(uint32_t frames, uint32_t channels);
  // `node`'s output for this pass (rendered once, on first request) at the
  // sample time `time`; nullptr for a node met again along its own path.
  const AudioChannels* pull(Pass& pass, AVAudioNode* node, uint32_t channels, uint32_t frames,
                            int64_t time);
  void startRenderThread();
  void stopRenderThread();

  const std::shared_ptr<AVAudioOutputNode> outputNode_;
  const std::shared_ptr<AVAudioInputNode> inputNode_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<AVAudioNode>> attached_;
  std::vector<Connection> connections_;
  std::optional<OSStatus> startFailure_;
  std::deque<AVAudioEngineManualRenderingStatus> queuedStatuses_;
  AVAudioEngineManualRenderingMode manualMode_ = AVAudioEngineManualRenderingMode::offline;
  std::shared_ptr<const AVAudioFormat> manualFormat_;
  uint32_t manualMaximumFrames_ = 0;

  std::atomic<bool> running_{false};
  std::atomic<bool> manual_{false};
  std::atomic<bool> rendering_{false};
  std::atomic<int64_t> sampleTime_{0};
  std::atomic<int> startCount_{0};

  std::mutex threadMutex_;
  std::thread renderThread_;
  std::atomic<bool> renderThreadStop_{false};
};

}  // namespace platform::audio
