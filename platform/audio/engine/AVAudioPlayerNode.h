#pragma once
// Stand-in for AVAudioPlayerNode: a source node that plays PCM buffers and
// file segments scheduled on it, one after the other, on the player's own
// timeline (frames rendered while playing since the last stop).
//
// Audio really flows: each render pass copies the scheduled samples, fitted
// to the output's channels and scaled by `volume`, into the slice. The graph
// renders at the engine's rate; a buffer or file of another rate is
// converted to it (libsoxr) on the way, as the platform's mixer would. A file
// segment is read ahead by a thread of the node's own, from a file object of
// its own opened when the segment is scheduled, into a ring the render thread
// only copies from; the caller's file object is never touched. A start time
// with a sample time is a player-timeline frame; one with only a host time is
// fixed against the host clock at the first render pass that finds the node
// playing; none means right after what was scheduled before.
//
// Completion handlers run on a serial queue of the node's own, never on the
// caller's or the render thread: once an item's last frame was rendered, and
// for every item still scheduled when `stop` drops it or a buffer with the
// interrupts option replaces it. A looping buffer repeats until it is dropped
// so. Every operation is safe from any thread; no lock is held while a
// handler runs.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/dsp/PlanarResampler.h"
#include "platform/audio/engine/AVAudioNode.h"
#include "platform/audio/engine/SegmentStream.h"
#include "platform/audio/files/AVAudioFile.h"

namespace platform::audio {

enum class AVAudioPlayerNodeCompletionCallbackType : int {
  dataConsumed = 0,
  dataRendered = 1,
  dataPlayedBack = 2,
};

using AVAudioPlayerNodeBufferOptions = uint32_t;
inline constexpr AVAudioPlayerNodeBufferOptions AVAudioPlayerNodeBufferLoops = 1;
inline constexpr AVAudioPlayerNodeBufferOptions AVAudioPlayerNodeBufferInterrupts = 2;
inline constexpr AVAudioPlayerNodeBufferOptions AVAudioPlayerNodeBufferInterruptsAtLoop = 4;

using AVAudioPlayerNodeCompletionHandler =
    std::function<void(AVAudioPlayerNodeCompletionCallbackType type)>;

class AVAudioPlayerNode : public AVAudioNode {
 public:
  static std::shared_ptr<AVAudioPlayerNode> make();
  ~AVAudioPlayerNode() override;

  uint32_t numberOfInputs() const override { return 0; }

  float volume() const { return volume_.load(); }
  // Negative and not-a-number values store 0.
  void setVolume(float volume);

  // Starts (or resumes) the player's timeline.
  void play();
  // Holds the timeline where it is; what is scheduled stays.
  void pause();
  // Drops everything scheduled (their handlers run) and resets the timeline.
  void stop();
  bool isPlaying() const;

  // scheduleBuffer:atTime:options:completionCallbackType:completionHandler:.
  // A null buffer, or one without float samples, plays nothing and completes.
  void scheduleBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer,
                      std::shared_ptr<const AVAudioTime> when,
                      AVAudioPlayerNodeBufferOptions options,
                      AVAudioPlayerNodeCompletionCallbackType callbackType,
                      AVAudioPlayerNodeCompletionHandler completionHandler);
  // scheduleSegment:startingFrame:frameCount:atTime:completionCallbackType:
  // completionHandler:. The segment is cut to the file's frames; a file that
  // cannot be opened again plays nothing and completes.
  void scheduleSegment(const std::shared_ptr<AVAudioFile>& file, AVAudioFramePosition startingFrame,
                       AVAudioFrameCount frameCount, std::shared_ptr<const AVAudioTime> when,
                       AVAudioPlayerNodeCompletionCallbackType callbackType,
                       AVAudioPlayerNodeCompletionHandler completionHandler);
  // prepareWithFrameCount:: only recorded (nothing needs preloading here).
  void prepareWithFrameCount(AVAudioFrameCount frameCount);

  // playerTimeForNodeTime:: the player-timeline time of a node time, at the
  // rate the node renders at; null while the player has no timeline (never played since
  // it was made or stopped) or for a time without a sample time.
  std::shared_ptr<const AVAudioTime> playerTimeForNodeTime(const AVAudioTime& nodeTime) const;

  // --- tests ---
  // One scheduling, as it was asked for; the last `recordLimit` are kept.
  struct Scheduled {
    bool isBuffer = false;
    std::weak_ptr<AVAudioPCMBuffer> buffer;  // the record does not keep it alive
    std::string url;
    AVAudioFramePosition startingFrame = 0;
    AVAudioFrameCount frameCount = 0;
    std::shared_ptr<const AVAudioTime> when;
    AVAudioPlayerNodeBufferOptions options = 0;
    AVAudioPlayerNodeCompletionCallbackType callbackType =
        AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack;
  };
  std::vector<Scheduled> scheduled() const;
  // Items still waiting or playing.
  size_t pendingCount() const;
  // The last `recordLimit` frame counts asked to prepare.
  std::vector<AVAudioFrameCount> preparedFrameCounts() const;
  static constexpr size_t recordLimit = 64;
  // Waits until every handler handed to the completion queue so far has run.
  // Not from a completion handler.
  void waitForCompletions() const;

 protected:
  AVAudioPlayerNode();
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;
  bool honoursBypass() const override { return false; }
  bool writesWholeSlice() const override { return true; }
  // Starting in real time: the reader feeds the segments an offline render
  // was reading.
  void prepareToRender(uint32_t channels, uint32_t maximumFrames, double sampleRate) override;

 private:
  struct Item {
    std::shared_ptr<AVAudioPCMBuffer> buffer;
    std::shared_ptr<SegmentStream> stream;  // for a segment
    AVAudioFrameCount frames = 0;           // of a buffer
    AVAudioFrameCount played = 0;           // frames of the buffer taken
    bool loops = false;
    double sourceRate = 0;
    uint32_t sourceChannels = 0;
    // Where the source's rate is not the render rate: the converter, what it
    // made and not yet played, and whether it was drained at the end.
    std::unique_ptr<PlanarResampler> resampler;
    double resamplerRate = 0;
    AudioChannels pending;
    size_t pendingAt = 0;
    bool drained = false;
    std::optional<int64_t> start;       // player-timeline frame
    std::optional<uint64_t> startHost;  // host time still to be fixed
    AVAudioPlayerNodeCompletionCallbackType callbackType =
        AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack;
    std::shared_ptr<AVAudioPlayerNodeCompletionHandler> handler;
  };
  using Completion = std::pair<std::shared_ptr<AVAudioPlayerNodeCompletionHandler>,
                               AVAudioPlayerNodeCompletionCallbackType>;

  void enqueue(Item item, std::shared_ptr<const AVAudioTime> when, bool interrupts,
               Scheduled record);
  void complete(std::vector<Completion> completions) const;
  // The rate the graph pulls this node at: the engine's.
  double renderRate() const;
  // Up to `count` source frames of the item into `into` (its channels, at
  // least the item's) at `at`.
  uint32_t readSource(Item& item, AudioChannels& into, uint32_t at, uint32_t count, bool offline);
  // scratch_ with `channels` channels of at least `count` frames.
  AudioChannels& scratchFor(uint32_t channels, uint32_t count);
  bool sourceEnded(const Item& item) const;
  bool finished(const Item& item) const;
  // Renders up to `count` frames of the item into `output` at `at`; the
  // frames rendered (fewer only when the item ended or its stream ran dry).
  uint32_t renderItem(Item& item, AudioChannels& output, uint32_t at, uint32_t count, double rate,
                      bool offline);

  std::atomic<float> volume_{1.0f};
  std::shared_ptr<void> completionQueue_;

  mutable std::mutex mutex_;
  std::deque<Item> items_;
  bool playing_ = false;
  bool hasTimeline_ = false;
  int64_t playerTime_ = 0;  // frames rendered while playing
  // Player time at the start of the last slice rendered, when the player
  // played in it: the node's last render time maps to it.
  std::optional<int64_t> lastSliceStart_;
  std::deque<Scheduled> scheduled_;
  std::deque<AVAudioFrameCount> prepared_;
  AudioChannels scratch_;  // render thread, under the lock
  std::vector<const float*> planes_;  // render thread, under the lock
  SegmentReader reader_;
};

}  // namespace platform::audio
