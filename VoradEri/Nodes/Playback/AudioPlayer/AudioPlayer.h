#pragma once
// A node that plays one audio file, or one PCM buffer, through an inner
// player node wired to an inner mixer node (the node the graph sees, so the
// mixer converts to whatever the player is connected to).
//
// Unbuffered, the edit range of the file (`editStartTime` to `editEndTime`,
// seconds from the file's start) is scheduled as a file segment. Buffered,
// the range is read into a buffer first (reversed when `isReversed`, widened
// to the player node's channels when the file has fewer), which also loops
// without gaps.
//
//   auto player = AudioPlayer::makeWithURL("/path/loop.wav");
//   engine.setOutput(player);
//   engine.start();
//   player->play();
//
// Threads: every operation is meant to be called from one thread, the main
// thread in practice; nothing here takes a lock. The platform reports the
// end of a scheduled buffer or segment on a thread of its own; the player
// moves it to the main queue, where `playbackDidComplete` clears the play
// state, calls `completionHandler` and, unbuffered and looping, schedules
// the file again. A completion left over from a scheduling that was since
// replaced (stop, a new play, a new file or buffer) is dropped there, so it
// can never end the playback that replaced it. A completion on its way to
// the main queue holds the player until it has run there; a player that
// goes away stops its player node, and completions find nothing to run.
//
// Failures are logged (category general; error level for failures, info for
// notices) and leave the player as it was; only `load(url:buffered:)`
// throws.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "VoradEri/Internals/Utilities/AVAudioTimeArithmetic.h"
#include "VoradEri/Nodes/HasInternalConnections.h"
#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioPlayerNode.h"
#include "platform/audio/files/AVAudioFile.h"

namespace VoradEri {

using AudioFile = std::shared_ptr<platform::audio::AVAudioFile>;
using CompletionCallbackType = platform::audio::AVAudioPlayerNodeCompletionCallbackType;
using BufferOptions = platform::audio::AVAudioPlayerNodeBufferOptions;

class AudioPlayer : public Node,
                    public HasInternalConnections,
                    public std::enable_shared_from_this<AudioPlayer> {
 public:
  // init(): an empty player.
  static std::shared_ptr<AudioPlayer> make();
  // init(file:buffered:): loads `file` with the edit range set to the whole
  // file; `buffered` none leaves the player unbuffered.
  static std::shared_ptr<AudioPlayer> makeWithFile(AudioFile file,
                                                   std::optional<bool> buffered = std::nullopt);
  // init(url:buffered:): none, with the platform's error logged, when the
  // file cannot be opened (a corrupt file included).
  static std::shared_ptr<AudioPlayer> makeWithURL(const std::string& url,
                                                  std::optional<bool> buffered = std::nullopt);
  // init(buffer:): a buffered player of that buffer.
  static std::shared_ptr<AudioPlayer> makeWithBuffer(PCMBuffer buffer);

  ~AudioPlayer() override;

  // --- node ------------------------------------------------------------------
  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return mixerNode_; }
  const std::shared_ptr<platform::audio::AVAudioPlayerNode>& playerNode() const {
    return playerNode_;
  }
  const std::shared_ptr<platform::audio::AVAudioMixerNode>& mixerNode() const { return mixerNode_; }
  // Wires the player node to the mixer node once; the mixer node must be
  // attached already ("Engine is nil" otherwise).
  void makeInternalConnections() override;

  // --- model -----------------------------------------------------------------
  float volume() const { return playerNode_->volume(); }
  void setVolume(float volume) { playerNode_->setVolume(volume); }
  bool isPlaying() const { return isPlaying_; }
  bool isPaused() const { return isPaused_; }
  bool isScheduled() const { return scheduleTime_ != nullptr; }
  bool isSeeking() const { return isSeeking_; }
  bool isBuffered() const { return isBuffered_; }
  // False drops the buffer; true reads nothing until the next scheduling.
  void setBuffered(bool buffered);
  bool isReversed() const { return isReversed_; }
  // Stops a playing player; turning reversal on makes the player buffered
  // and builds a reversed buffer at once.
  void setReversed(bool reversed);
  bool isLooping() const { return isLooping_; }
  void setLooping(bool looping);
  // Seconds of the file, else of the buffer, else 0.
  double duration() const;
  const std::function<void()>& completionHandler() const { return completionHandler_; }
  void setCompletionHandler(std::function<void()> handler) {
    completionHandler_ = std::move(handler);
  }
  const AudioFile& file() const { return file_; }
  // Drops the schedule; a playing player stops, rebuilds its buffer when
  // buffered and the file changed, and plays again.
  void setFile(AudioFile file);
  const PCMBuffer& buffer() const { return buffer_; }
  // The player becomes buffered exactly when a buffer is set; the schedule
  // is dropped and a playing player starts again.
  void setBuffer(PCMBuffer buffer);
  bool isEditTimeEnabled() const { return isEditTimeEnabled_; }
  // Off keeps the range aside and plays the whole file; on restores it.
  void setEditTimeEnabled(bool enabled);
  double editStartTime() const { return editStartTime_; }
  // Stored clamped to 0 ... duration.
  void setEditStartTime(double time);
  double editEndTime() const { return editEndTime_; }
  // 0 stands for the duration; stored clamped to 0 ... duration.
  void setEditEndTime(double time);
  double pausedTime() const { return pausedTime_; }
  const AudioTime& scheduleTime() const { return scheduleTime_; }
  BufferOptions bufferOptions() const { return bufferOptions_; }
  uint32_t frameCount() const { return frameCount_; }
  std::optional<int64_t> startingFrame() const { return startingFrame_; }
  std::optional<int64_t> endingFrame() const { return endingFrame_; }

  // --- loading -----------------------------------------------------------------
  // Opens `url` and loads it; throws the platform's AudioError and leaves
  // the player unchanged when it cannot be opened.
  void load(const std::string& url, std::optional<bool> buffered = std::nullopt);
  // A file of another format than the previous one reconnects the inner
  // nodes; the edit range becomes the whole file unless `preserveEditTime`.
  void load(AudioFile file, std::optional<bool> buffered = std::nullopt,
            bool preserveEditTime = false);
  void load(PCMBuffer buffer);
  // Reads the edit range of the file into a new buffer (every call, whatever
  // `force`). Without a file a set buffer stays as it is.
  void updateBuffer(bool force = false);

  // --- playback ----------------------------------------------------------------
  // Plays from `from` to `to` seconds (none: the current edit times; an end
  // of 0 is the end of the file) at `when` (none: as soon as possible). A
  // paused player resumes instead. Needs an attached player node and a
  // running engine (logged otherwise).
  void play(std::optional<double> from, std::optional<double> to = std::nullopt,
            AudioTime when = nullptr,
            CompletionCallbackType callbackType = CompletionCallbackType::dataPlayedBack);
  void play() override { play(std::nullopt); }
  void start() override { play(std::nullopt); }
  bool isStarted() const override { return isPlaying_; }
  void pause();
  void resume();
  void stop() override;
  void seek(double time);
  // Seconds into the file of what plays now.
  double currentPosition() const;

  void schedule(AudioTime when, CompletionCallbackType callbackType);
  void scheduleBuffer(AudioTime when, CompletionCallbackType callbackType);
  void scheduleSegment(AudioTime when, CompletionCallbackType callbackType);
  // Main queue: the platform finished what was scheduled.
  void playbackDidComplete();

  // Legacy scheduling calls.
  void scheduleBuffer(PCMBuffer buffer, AudioTime when, BufferOptions options);
  void scheduleBuffer(const std::string& url, AudioTime when, BufferOptions options);
  void scheduleFile(AudioFile file, AudioTime when);

 protected:
  AudioPlayer();

 private:
  // The block handed to the platform with every buffer and segment.
  platform::audio::AVAudioPlayerNodeCompletionHandler completionBlock();
  void bufferDidChange();

  const std::shared_ptr<platform::audio::AVAudioPlayerNode> playerNode_;
  const std::shared_ptr<platform::audio::AVAudioMixerNode> mixerNode_;
  bool isPlaying_ = false;
  bool isPaused_ = false;
  bool isBuffered_ = false;
  bool isReversed_ = false;
  bool isLooping_ = false;
  bool isSeeking_ = false;
  std::function<void()> completionHandler_;
  AudioFile file_;
  PCMBuffer buffer_;
  bool isEditTimeEnabled_ = false;
  double editStartTime_ = 0;
  double editEndTime_ = 0;
  double pausedTime_ = 0;
  AudioTime scheduleTime_;
  std::optional<double> savedEditStartTime_;
  std::optional<double> savedEditEndTime_;
  BufferOptions bufferOptions_ = platform::audio::AVAudioPlayerNodeBufferInterrupts;
  uint32_t frameCount_ = 0;
  std::optional<int64_t> startingFrame_;
  std::optional<int64_t> endingFrame_;
  // Counts the schedulings; a completion belongs to the one it was made for.
  std::atomic<uint64_t> scheduling_{0};
};

}  // namespace VoradEri
