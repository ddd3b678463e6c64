// AudioPlayer: playing, pausing, seeking, scheduling and completion.

#include <cmath>
#include <limits>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/format/HostTime.h"
#include "platform/dispatch/Queue.h"

namespace VoradEri {

using namespace platform::audio;

namespace {

constexpr const char* playFunction = "play(from:to:at:completionCallbackType:)";

// Compares formats by value; two missing formats are equal, and a missing one differs from a
// present one.
bool sameFormat(const std::shared_ptr<const AVAudioFormat>& a,
                const std::shared_ptr<const AVAudioFormat>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

void AudioPlayer::play(std::optional<double> from, std::optional<double> to, AudioTime when,
                       CompletionCallbackType callbackType) {
  if (isPaused_) {
    // Must be cleared before seek, whose own call to play would otherwise enter this branch again
    // without end.
    isPaused_ = false;
    if (!isBuffered_) seek(pausedTime_);
    playerNode_->play();
    return;
  }
  if (isPlaying_) stop();
  AVAudioEngine* engine = playerNode_->engine();
  if (engine == nullptr) {
    Log(OSLog::general(), OSLogType::error, playFunction,
        "🛑 Error: AudioPlayer must be attached before playback.");
    return;
  }
  if (!engine->isRunning()) {
    Log(OSLog::general(), OSLogType::error, playFunction,
        "🛑 Error: AudioPlayer's engine must be running before playback.");
    return;
  }
  // An explicit start time replaces whatever was scheduled before, both here and in the node.
  if (when) {
    scheduleTime_ = nullptr;
    playerNode_->stop();
  }
  setEditStartTime(from.value_or(editStartTime_));
  setEditEndTime(to.value_or(editEndTime_));
  // Something scheduled beforehand, for instance a file through scheduleFile, is simply started; a
  // seek forces a new scheduling.
  if (!scheduleTime_ || isSeeking_) schedule(when, callbackType);
  playerNode_->play();
  // Set last, because scheduling may refill the buffer, and bufferDidChange restarts a player that
  // is marked as playing.
  isPlaying_ = true;
}

void AudioPlayer::resume() {
  isPaused_ = false;
  if (!isBuffered_) seek(pausedTime_);
  playerNode_->play();
}

void AudioPlayer::pause() {
  if (!isPlaying_ || isPaused_) return;
  // Read while the node still runs. isPlaying_ stays true during a pause, so the seek on resuming
  // takes its playing path and schedules again from this position.
  pausedTime_ = currentPosition();
  playerNode_->pause();
  isPaused_ = true;
}

void AudioPlayer::stop() {
  if (!isPlaying_) return;
  // The position has to be taken before the node stops, as a stopped node has no player time.
  pausedTime_ = currentPosition();
  // Stopping the node also fires its completions; with this flag down, playbackDidComplete ignores
  // them.
  isPlaying_ = false;
  isSeeking_ = false;
  playerNode_->stop();
  scheduleTime_ = nullptr;
}

// The player time counts from the start of what was scheduled, so the edit start is added: 88200
// samples at 44100 Hz with an edit start of 3 s give 5 s. Without a valid render time it falls
// back to the paused position or the edit start.
double AudioPlayer::currentPosition() const {
  if (const auto nodeTime = playerNode_->lastRenderTime();
      nodeTime && nodeTime->isSampleTimeValid()) {
    if (const auto playerTime = playerNode_->playerTimeForNodeTime(*nodeTime))
      return static_cast<double>(playerTime->sampleTime()) / playerTime->sampleRate() +
             editStartTime_;
  }
  return isPaused_ ? pausedTime_ : editStartTime_;
}

// A playing player is scheduled again from the new position to the end of the file. Otherwise only
// the edit range moves, and the next play uses it. In a 10 s file, 12 becomes 10 and -1 becomes 0.
void AudioPlayer::seek(double time) {
  const bool wasPlaying = isPlaying_;
  time = std::fmin(duration(), std::fmax(time, 0.0));
  isSeeking_ = true;
  if (wasPlaying) {
    play(time, duration(), nullptr, CompletionCallbackType::dataPlayedBack);
  } else {
    setEditStartTime(time);
    setEditEndTime(duration());
  }
  isSeeking_ = false;
}

void AudioPlayer::schedule(AudioTime when, CompletionCallbackType callbackType) {
  // Without a given time the current host time is recorded as a marker, while the node still
  // receives the null time.
  scheduleTime_ = when ? when : std::make_shared<const AVAudioTime>(machAbsoluteTime());
  if (isBuffered_) {
    // Filled again at each scheduling so that the buffer follows the current edit range and
    // direction.
    updateBuffer();
    scheduleBuffer(when, callbackType);
  } else if (file_) {
    scheduleSegment(when, callbackType);
  } else {
    Log(OSLog::general(), OSLogType::error, "schedule(at:completionCallbackType:)",
        "The player needs a file or a valid buffer to schedule");
    scheduleTime_ = nullptr;
  }
}

void AudioPlayer::scheduleBuffer(AudioTime when, CompletionCallbackType callbackType) {
  constexpr const char* function = "scheduleBuffer(at:completionCallbackType:)";
  const auto playerFormat = playerNode_->outputFormat(0);
  const auto bufferFormat = buffer_ ? buffer_->format() : nullptr;
  if (!sameFormat(playerFormat, bufferFormat)) {
    Log(OSLog::general(), OSLogType::info, function,
        "Format of the buffer doesn't match the player");
    Log(OSLog::general(), OSLogType::info, function, "Player", playerFormat, "Buffer",
        bufferFormat);
    // The refill checks the node's channel count again and widens the data when the file has fewer
    // channels.
    updateBuffer(true);
  }
  if (!buffer_) {
    Log(OSLog::general(), OSLogType::info, function, "Failed to fill buffer");
    return;
  }
  // The new buffer takes the place of one still playing rather than queueing behind it; looping is
  // left to the node.
  BufferOptions options = AVAudioPlayerNodeBufferInterrupts;
  if (isLooping_) options |= AVAudioPlayerNodeBufferLoops;
  playerNode_->scheduleBuffer(buffer_, std::move(when), options, callbackType, completionBlock());
  playerNode_->prepareWithFrameCount(buffer_->frameLength());
}

void AudioPlayer::scheduleSegment(AudioTime when, CompletionCallbackType callbackType) {
  constexpr const char* function = "scheduleSegment(at:completionCallbackType:)";
  if (!file_) {
    Log(OSLog::general(), OSLogType::info, function, "File is nil");
    return;
  }
  const double rate = file_->fileFormat()->sampleRate();
  // Edit times are clamped to the file, so both products fit a frame position.
  const auto startFrame = static_cast<int64_t>(editStartTime_ * rate);
  int64_t endFrame = static_cast<int64_t>(editEndTime_ * rate);
  // An end of 0 stands for the whole file. At 48000 Hz, 0.5 to 2 s gives frames 24000 to 96000, a
  // count of 72000.
  if (endFrame == 0) endFrame = file_->length();
  const int64_t count = endFrame - startFrame;
  if (count <= 0) {
    Log(OSLog::general(), OSLogType::error, function,
        fmt::format("Unable to schedule file. totalFrames to play: {}. file.length: {}", count,
                    file_->length()));
    return;
  }
  if (count > std::numeric_limits<uint32_t>::max()) {
    Log(OSLog::general(), OSLogType::error, function,
        fmt::format("Unable to schedule file. totalFrames to play: {} is more than one segment "
                    "can hold. file.length: {}",
                    count, file_->length()));
    return;
  }
  const auto frames = static_cast<AVAudioFrameCount>(count);
  playerNode_->scheduleSegment(file_, startFrame, frames, std::move(when), callbackType,
                               completionBlock());
  playerNode_->prepareWithFrameCount(frames);
}

AVAudioPlayerNodeCompletionHandler AudioPlayer::completionBlock() {
  // Each scheduling makes older blocks stale: if block 1 reports after block 2 was made, 1 no
  // longer equals the counter and the completion is dropped.
  const uint64_t scheduling = ++scheduling_;
  // The node holds this block, so it holds the player weakly (strongly it
  // would keep a dropped player and its node alive for ever); the work item
  // holds it until it has run on the main queue.
  return [weak = weak_from_this(), scheduling](CompletionCallbackType) {
    auto self = weak.lock();
    if (!self) return;
    platform::dispatch::mainQueue()->async([self = std::move(self), scheduling] {
      if (scheduling != self->scheduling_) return;  // replaced since
      self->playbackDidComplete();
    });
  };
}

void AudioPlayer::playbackDidComplete() {
  if (isSeeking_ || !isPlaying_) return;
  AVAudioEngine* engine = mixerNode_->engine();
  if (engine == nullptr || engine->isInManualRenderingMode()) return;
  // The state is cleared before the handler runs, so the handler sees a finished player and may
  // load or play something else.
  scheduleTime_ = nullptr;
  isPlaying_ = false;
  if (completionHandler_) completionHandler_();
  // A looping buffer is repeated by the node itself, so only a file segment has to be scheduled
  // again.
  if (isBuffered_ || !isLooping_) return;
  // Fetched again because the handler may have detached the player or stopped the engine.
  engine = mixerNode_->engine();
  if (engine == nullptr || !engine->isRunning()) return;
  // A seek or a play with times has moved the edit range, so the next round goes back to the whole
  // file unless edit times are enabled.
  if (!isEditTimeEnabled_) {
    setEditStartTime(0);
    setEditEndTime(duration());
  }
  play(std::nullopt);
}

// --- legacy --------------------------------------------------------------------

void AudioPlayer::scheduleBuffer(PCMBuffer buffer, AudioTime when, BufferOptions options) {
  setBuffer(std::move(buffer));
  // Only exactly the loop option turns looping on; loops combined with another option turns it
  // off.
  setLooping(options == AVAudioPlayerNodeBufferLoops);
  schedule(std::move(when), CompletionCallbackType::dataPlayedBack);
}

void AudioPlayer::scheduleBuffer(const std::string& url, AudioTime when, BufferOptions options) {
  PCMBuffer buffer;
  try {
    buffer = makeBuffer(url);
  } catch (const AudioError&) {
    // An exception and a null buffer end in the same logged failure below, with the player
    // untouched.
    buffer = nullptr;
  }
  if (!buffer) {
    Log(OSLog::general(), OSLogType::error, "scheduleBuffer(url:at:options:)",
        "Failed to create buffer");
    return;
  }
  scheduleBuffer(std::move(buffer), std::move(when), options);
}

// Schedules without starting playback. Edit times are kept; in a fresh, unbuffered player both are
// 0, which scheduleSegment takes as the whole file.
void AudioPlayer::scheduleFile(AudioFile file, AudioTime when) {
  setFile(std::move(file));
  schedule(std::move(when), CompletionCallbackType::dataPlayedBack);
}

}  // namespace VoradEri
