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
// timeline, that much ahead. A running engine (not in manual rendering mode)
// whose output node plays to an ALSA device renders one device period per
// pass on the device's real-time thread and writes it to the PCM
// (AVAudioEngineDeviceIO), and its input node, when connected or tapped and
// on an ALSA device, delivers what that device captures, at the device's
// rate (converted to the engine's on the input's connection); on a simulated
// output device it renders slices of 512 frames on a render thread of its own
// at the pace of real time. In manual rendering mode the caller pulls slices
// with `renderOffline`.
//
// A pass walks a render plan (RenderPlan) that the engine rebuilds on the
// caller's thread whenever the graph, a format, a tap or the manual rendering
// mode changes, and hands to the render thread by swapping an atomic
// pointer: in steady state a pass allocates nothing and takes no lock of the
// engine's (nodes take their own short ones). Plans a pass may still read are
// freed on the caller's thread once no pass runs.
//
// While the engine runs on ALSA devices, an input node connected or tapped
// after `start` begins capturing at once, and choosing another input device
// moves the capture to it. A device that fails mid-stream for good (ALSA
// cannot recover it: unplugged, its server gone) stops the engine: the log
// names the device and ALSA's reason, and the engine posts
// AVAudioEngineConfigurationChangeNotification (from a thread of its own),
// both before the device is closed.
//
// A call that ends a device (stop, a device change, the engine's
// destruction, a failure) waits for its thread and its close outside the
// engine's locks, each within ALSAStream's bounds, so that no other call
// waits behind a device; a stop returns once every device it let go of has
// ended (or been given up), whichever call ends it.
//
// The graph refuses what would break a pass: connecting a node to itself or
// into a cycle, nodes not attached to this engine, and buses out of range.
// The engine holds its attached nodes; when it goes, it detaches them.
// Safe from any thread; no lock is held while a node's code runs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/engine/AVAudioConnectionPoint.h"
#include "platform/audio/engine/AVAudioEngineDeviceIO.h"
#include "platform/audio/engine/AVAudioInputNode.h"
#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/engine/AVAudioOutputNode.h"
#include "platform/audio/engine/AVAudioUnit.h"
#include "platform/audio/engine/RenderPlan.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioError.h"

namespace platform::foundation {
class NotificationCenter;
}

namespace platform::audio {

// Posted by an engine whose configuration changed under it (a device
// lost); userInfo "engine" holds the engine's `notificationObject()`.
inline constexpr const char* AVAudioEngineConfigurationChangeNotification =
    "AVAudioEngineConfigurationChangeNotification";
// Where engines post it: the process's default notification center.
platform::foundation::NotificationCenter& audioEngineNotificationCenter();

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

  // startAndReturnError:. Fails with a failure set by a test, or with the
  // platform's error when the output device cannot be opened (the engine
  // then stays stopped).
  std::optional<AudioError> start();
  void stop();
  void pause();
  // Sets the attached units up for the graph as it stands (delay lines,
  // reverb tanks, a sized render plan), so that the first pass costs what
  // later ones do; start does the same. Nothing while running.
  void prepare();
  // Resets every attached node (`AVAudioNode::reset`) and the sample time.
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
  // What this engine's notifications carry as userInfo "engine".
  std::string notificationObject() const;
  // Frames written to ALSA output devices, and underruns recovered, over
  // the engine's life.
  uint64_t outputFramesWritten() const { return deviceIO_.framesWritten(); }
  uint64_t outputUnderruns() const { return deviceIO_.underruns(); }
  // ALSA output devices that failed over the engine's life: an error, a
  // stall (one met by a stop included), a close that did not end in time.
  uint64_t outputDeviceFailures() const { return deviceIO_.outputFailures(); }
  // Overruns on ALSA input devices over the engine's life: those the device
  // reported, and each run of frames lost between the device and the graph
  // (the capture ring full, or found short once filled).
  uint64_t inputOverruns() const { return deviceIO_.overruns(); }
  // Slices the simulated output device gave up on over the engine's life:
  // it fell further behind real time than it makes up.
  uint64_t simulatedSlicesDropped() const { return simulatedSlicesDropped_.load(); }

 private:
  friend class AVAudioNode;
  // Benchmarks time the device's render call directly.
  friend struct DeviceRenderProbe;
  // What the device thread calls each period: one pass into `interleaved`
  // (`frames` × `channels`), silence while an offline pass holds the graph.
  void renderDevicePeriod(float* interleaved, uint32_t frames, uint32_t channels);
  // Tells every attached node's unit whether it renders now (the engine runs).
  void tellUnitsTheyRender();
  // The units of the current plan prepared, unless a pass holds the graph.
  void prepareUnits();
  // The largest slice a pass is likely to ask for.
  uint32_t largestSlice() const;
  // The graph or something a plan reads changed: a new plan is built and
  // published, and a running engine starts or keeps capturing its input.
  void graphChanged();
  // A plan of the graph as it stands. `sized`: each step's buffers hold the
  // largest slice a pass is likely to ask for, so that steady passes never
  // grow one; a stopped engine's plans skip that, as none renders before
  // `start` publishes a sized one.
  std::unique_ptr<RenderPlan> buildPlan(bool sized) const;
  // Builds and publishes a plan, stamped when its build begins; sized while
  // the engine runs.
  void publishFreshPlan();
  // connect:to:fromBus:toBus:format:, or to the target's first free input
  // bus from `toBus` up when `nextFreeBus`.
  bool connect(const std::shared_ptr<AVAudioNode>& source,
               const std::shared_ptr<AVAudioNode>& target, AVAudioNodeBus fromBus,
               AVAudioNodeBus toBus, std::shared_ptr<const AVAudioFormat> format,
               bool nextFreeBus);
  void publishPlan(std::unique_ptr<RenderPlan> plan);
  // Frees retired plans once no pass can be reading them; all of them when
  // `wait` (then it waits for a running pass to end).
  void reclaimPlans(bool wait);
  bool isAttachedLocked(const AVAudioNode* node) const;
  bool reachesLocked(const AVAudioNode* from, const AVAudioNode* to) const;
  bool canConnectLocked(const AVAudioNode& source, const AVAudioNode& target,
                        AVAudioNodeBus toBus) const;
  std::shared_ptr<const AVAudioFormat> chooseFormat(
      const std::shared_ptr<AVAudioNode>& source,
      std::shared_ptr<const AVAudioFormat> format) const;
  // One pass pulled from the output node; `channels` × `frames`, valid until
  // the next pass. The caller holds `rendering_`.
  const AudioChannels& renderPass(uint32_t frames, uint32_t channels);
  std::optional<AudioError> startRenderThread();
  void stopRenderThread();
  // The output node's device is about to change: a running engine moves to
  // it, or stays on the old one and refuses the change.
  OSStatus outputDeviceChanging(AudioDeviceID device);
  std::optional<AudioError> startRenderThreadLocked(AudioDeviceID device);
  // The simulated output device's thread: a pass per slice, each due at its
  // time on the monotonic clock.
  void paceSimulatedDevice();
  void stopRenderThreadLocked();
  // A device's thread reports that it failed for good; the engine stops
  // on a thread of its own (the stop joins the device's thread).
  void deviceFailed(const std::string& device, const std::string& reason);
  void handleDeviceFailure(const std::string& device, const std::string& reason);
  ALSAStream::FailureHandler failureHandler(AudioDeviceID device);
  // Ends the device streams let go of under threadMutex_, and waits for
  // those other calls are ending; called holding no lock of the engine's.
  void endReleasedStreams();
  OSStatus outputDeviceChangingLocked(AudioDeviceID device);
  OSStatus inputDeviceChangingLocked(AudioDeviceID device);
  // Runs `locked` under threadMutex_, then ends the device it left.
  OSStatus changingDevice(OSStatus (AVAudioEngine::*locked)(AudioDeviceID), AudioDeviceID device);
  // Opens the capture of `device` (the input node's when none) for an input
  // node in use.
  std::optional<AudioError> startInputLocked(std::optional<AudioDeviceID> device = std::nullopt);
  bool inputInUse() const;
  // The input node's device is about to change: a running capture moves to
  // it, or stays on the old one and refuses the change.
  OSStatus inputDeviceChanging(AudioDeviceID device);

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
  // The rendering thread's: where an input at another rate than the
  // engine's (pulled by its tap alone, or converted on its connection)
  // stands on its own timeline, and the fraction of a frame it is owed.
  int64_t inputTime_ = 0;
  double inputCarry_ = 0;
  // The conversion on the input node's connection, kept across plans while
  // the rates and channels hold (under mutex_).
  mutable std::shared_ptr<RateBridge> inputBridge_;
  std::atomic<int> startCount_{0};

  // The plan passes read; the builders' lock; plans replaced but perhaps
  // still read by a pass.
  std::atomic<RenderPlan*> plan_{nullptr};
  std::mutex planMutex_;
  std::vector<std::unique_ptr<RenderPlan>> retiredPlans_;
  std::unique_ptr<RenderPlan> currentPlan_;  // owns what plan_ points at
  // Stamps plan builds in the order they start.
  std::atomic<uint64_t> planGeneration_{0};

  std::mutex threadMutex_;
  AVAudioEngineDeviceIO deviceIO_;
  std::thread renderThread_;
  std::atomic<bool> renderThreadStop_{false};
  std::atomic<uint64_t> simulatedSlicesDropped_{0};

  // Streams being ended by some call, outside threadMutex_.
  std::mutex endingMutex_;
  std::condition_variable endingIdle_;
  int streamsEnding_ = 0;

  // Device failures being handled; the destructor waits for none.
  std::mutex failureMutex_;
  std::condition_variable failureIdle_;
  int failuresPending_ = 0;
};

}  // namespace platform::audio
