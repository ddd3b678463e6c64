#pragma once
// Stand-in for AVAudioPlayerNode: a source node that plays PCM buffers and
// file segments scheduled on it, one after the other, on the player's own
// timeline (frames rendered while playing since the last stop).
//
// Audio really flows: each render pass copies the scheduled samples, fitted
// to the output's channels and scaled by `volume`, into the slice. A file
// segment is read through a reader of the node's own, opened when it is
// scheduled, so the caller's file object is never touched on the render
// thread. A start time with a sample time is a player-timeline frame; one
// with only a host time is fixed against the host clock at the first render
// pass that finds the node playing; none means right after what was
// scheduled before.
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

#include "platform/audio/engine/AVAudioNode.h"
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
  // node's rate; null while the player has no timeline (never played since
  // it was made or stopped) or for a time without a sample time.
  std::shared_ptr<const AVAudioTime> playerTimeForNodeTime(const AVAudioTime& nodeTime) const;

  // --- tests ---
  // One scheduling, as it was asked for.
  struct Scheduled {
    bool isBuffer = false;
    std::shared_ptr<AVAudioPCMBuffer> buffer;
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
  std::vector<AVAudioFrameCount> preparedFrameCounts() const;
  // Waits until every handler handed to the completion queue so far has run.
  // Not from a completion handler.
  void waitForCompletions() const;

 protected:
  AVAudioPlayerNode();
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;
  bool honoursBypass() const override { return false; }

 private:
  struct Item {
    std::shared_ptr<AVAudioPCMBuffer> buffer;
    std::shared_ptr<AVAudioFile> reader;  // the node's own, for a segment
    AVAudioFramePosition firstFrame = 0;
    AVAudioFrameCount frames = 0;
    AVAudioFrameCount played = 0;
    bool loops = false;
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
  // Copies `count` frames of the item from its position into `output` at `at`.
  void copyFrames(Item& item, AudioChannels& output, uint32_t at, uint32_t count) const;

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
  std::vector<Scheduled> scheduled_;
  std::vector<AVAudioFrameCount> prepared_;
};

}  // namespace platform::audio
