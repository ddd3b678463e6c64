/*
 * Builds players, loads files or buffers into them and keeps the edit range and the in-memory
 * buffer in step. A file goes from load through setFile and the edit time setters to updateBuffer,
 * which reads the range and hands the result to setBuffer. That ends in bufferDidChange, which
 * aligns isBuffered_ with the buffer, drops the schedule and restarts a playing player. The order
 * within load matters, because duration, the wiring format and the clamping of edit times all
 * follow the current file_.
 */
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Nodes/Playback/PlayerNodeWiring.h"
#include "platform/audio/engine/AVAudioEngine.h"

namespace VoradEri {

using namespace platform::audio;

AudioPlayer::AudioPlayer()
    : playerNode_(AVAudioPlayerNode::make()), mixerNode_(AVAudioMixerNode::make()) {}

AudioPlayer::~AudioPlayer() {
  // The buffer and the file go first, without running any observer.
  buffer_.reset();
  file_.reset();
  // What is still scheduled would play on in the engine with nobody to
  // complete for; its completions find the player gone and do nothing.
  playerNode_->stop();
}

// The constructor is protected, which rules out make_shared. Shared ownership is required, since
// completionBlock takes a weak reference to the player.
std::shared_ptr<AudioPlayer> AudioPlayer::make() {
  return std::shared_ptr<AudioPlayer>(new AudioPlayer());
}

std::shared_ptr<AudioPlayer> AudioPlayer::makeWithFile(AudioFile file,
                                                       std::optional<bool> buffered) {
  auto player = make();
  player->load(std::move(file), buffered, false);
  return player;
}

std::shared_ptr<AudioPlayer> AudioPlayer::makeWithURL(const std::string& url,
                                                      std::optional<bool> buffered) {
  auto player = make();
  AudioFile file;
  try {
    file = AVAudioFile::forReading(url);
  } catch (const AudioError& error) {
    Log(OSLog::general(), OSLogType::error, "init(url:buffered:)", error.localizedDescription);
    return nullptr;
  }
  player->load(std::move(file), buffered, false);
  return player;
}

std::shared_ptr<AudioPlayer> AudioPlayer::makeWithBuffer(PCMBuffer buffer) {
  auto player = make();
  player->load(std::move(buffer));
  return player;
}

// --- wiring ------------------------------------------------------------------

void AudioPlayer::makeInternalConnections() {
  wirePlayerNode(playerNode_, mixerNode_, file_ ? file_->processingFormat() : nullptr);
}

// --- model -------------------------------------------------------------------

double AudioPlayer::duration() const {
  // Frames divided by frames per second: 88200 frames at 44100 Hz last 2 seconds. The file takes
  // precedence, so buffering a short edit range does not shorten the duration.
  if (file_) return static_cast<double>(file_->length()) / file_->fileFormat()->sampleRate();
  if (buffer_) return static_cast<double>(buffer_->frameLength()) / buffer_->format()->sampleRate();
  return 0;
}

void AudioPlayer::setBuffered(bool buffered) {
  if (buffered == isBuffered_) return;
  isBuffered_ = buffered;
  // The flag already reads false here, so bufferDidChange finds it in agreement with the missing
  // buffer and only has to restart a playing player.
  if (!buffered) setBuffer(nullptr);
}

void AudioPlayer::setReversed(bool reversed) {
  if (reversed == isReversed_) return;
  isReversed_ = reversed;
  // Stopped before the rebuild, because bufferDidChange would otherwise start playback again with
  // the reversed buffer.
  if (isPlaying_) stop();
  if (reversed && !isBuffered_) {
    isBuffered_ = true;
    updateBuffer();
  }
}

void AudioPlayer::setLooping(bool looping) {
  isLooping_ = looping;
  bufferOptions_ = looping ? AVAudioPlayerNodeBufferLoops : AVAudioPlayerNodeBufferInterrupts;
}

void AudioPlayer::setFile(AudioFile file) {
  const AudioFile previous = std::exchange(file_, std::move(file));
  // Without a schedule time the next play has to schedule again and so picks up the new file.
  scheduleTime_ = nullptr;
  // Remembered first because stop clears isPlaying_. Stopping before updateBuffer also keeps the
  // buffer change from restarting playback on its own, ahead of the play below.
  const bool wasPlaying = isPlaying_;
  if (wasPlaying) stop();
  // The pointers are compared, so setting the same file object again does not read it again.
  if (isBuffered_ && previous != file_) updateBuffer();
  if (wasPlaying) play(std::nullopt);
}

void AudioPlayer::setBuffer(PCMBuffer buffer) {
  buffer_ = std::move(buffer);
  bufferDidChange();
}

void AudioPlayer::bufferDidChange() {
  const bool hasBuffer = buffer_ != nullptr;
  if (hasBuffer != isBuffered_) {
    isBuffered_ = hasBuffer;
    // The nested call finds flag and buffer in agreement, so the recursion ends after one level.
    if (!hasBuffer) setBuffer(nullptr);
  }
  scheduleTime_ = nullptr;
  // This cannot loop: play may refill the buffer and come back here, but it sets isPlaying_ only
  // after scheduling.
  if (isPlaying_) {
    stop();
    play(std::nullopt);
  }
}

// With a range of 1 to 3 s in a 10 s file, turning it off gives 0 to 10 and turning it on again
// gives 1 to 3. If nothing was saved, both values are 0, and the end setter turns its 0 into the
// duration.
void AudioPlayer::setEditTimeEnabled(bool enabled) {
  if (enabled) {
    setEditStartTime(savedEditStartTime_.value_or(0));
    setEditEndTime(savedEditEndTime_.value_or(0));
    isEditTimeEnabled_ = true;
  } else {
    savedEditStartTime_ = editStartTime_;
    savedEditEndTime_ = editEndTime_;
    setEditStartTime(0);
    setEditEndTime(duration());
    isEditTimeEnabled_ = false;
  }
}

void AudioPlayer::setEditStartTime(double time) {
  // fmax/fmin also turn a not-a-number time into 0.
  editStartTime_ = std::fmin(duration(), std::fmax(time, 0.0));
}

void AudioPlayer::setEditEndTime(double time) {
  // For a 5 s file, 0 and 9 are both stored as 5. A negative time is stored as 0, which
  // updateBuffer again takes as the end of the file.
  if (time == 0) time = duration();
  editEndTime_ = std::fmin(duration(), std::fmax(time, 0.0));
}

// --- loading -------------------------------------------------------------------

void AudioPlayer::load(const std::string& url, std::optional<bool> buffered) {
  AudioFile file = AVAudioFile::forReading(url);  // throws AudioError
  load(std::move(file), buffered, false);
}

void AudioPlayer::load(AudioFile file, std::optional<bool> buffered, bool preserveEditTime) {
  if (!file) return;
  bool reconnect = false;
  if (file_ && !(*file_->fileFormat() == *file->fileFormat())) {
    Log(OSLog::general(), OSLogType::info, "load(file:buffered:preserveEditTime:)",
        "Format has changed, player will be reconnected with format", file->fileFormat());
    // The player node's output is what carries the old format; dropping it
    // lets the wiring below connect again in the new one.
    if (AVAudioEngine* engine = mixerNode_->engine()) engine->disconnectNodeOutput(*playerNode_);
    reconnect = true;
  }
  // The formats had to be compared before this call replaces file_; the edit range is reset after
  // it, because the setters clamp to the new file's duration.
  setFile(std::move(file));
  if (!preserveEditTime) {
    setEditStartTime(0);
    setEditEndTime(duration());
  }
  // Has to follow setFile, since the wiring takes its format from file_.
  if (reconnect) makeInternalConnections();
  if (buffered && *buffered != isBuffered_) {
    isBuffered_ = *buffered;
    if (!isBuffered_) setBuffer(nullptr);
  }
  // Runs last, when the edit range and the buffering choice are final.
  if (isBuffered_) updateBuffer();
}

void AudioPlayer::load(PCMBuffer buffer) {
  setBuffer(std::move(buffer));
  if (!isBuffered_) isBuffered_ = true;
}

void AudioPlayer::updateBuffer(bool /*force*/) {
  constexpr const char* function = "updateBuffer(force:)";
  if (!file_) {
    if (!buffer_)
      Log(OSLog::general(), OSLogType::error, function,
          "It's not possible to create edited buffers without a file reference.");
    return;
  }
  const double rate = file_->fileFormat()->sampleRate();
  const double end = editEndTime_ > 0 ? editEndTime_ : duration();
  double startPosition = editStartTime_ * rate;
  double endPosition = end * rate;
  // Edit times count along the reversed sound, so the range is mirrored in the file. For 1 to 3 s
  // of a 10 s file, seconds 7 to 9 are read, and after reversal playback begins at second 9.
  if (isReversed_) {
    startPosition = (duration() - end) * rate;
    endPosition = (duration() - editStartTime_) * rate;
  }
  if (file_->length() < 1) {
    Log(OSLog::general(), OSLogType::error, function,
        std::filesystem::path(file_->url()).filename().string() + " length = 0.");
    return;
  }
  // Frame positions must be whole signed 64-bit counts (2^63 itself is not).
  constexpr double limit = 9223372036854775808.0;
  auto representable = [&](double x) { return std::isfinite(x) && std::fabs(x) < limit; };
  if (!representable(startPosition) || !representable(endPosition)) {
    Log(OSLog::general(), OSLogType::error, function,
        "Error, the edit range has no frame position. Unable to fill buffer.");
    return;
  }
  // The casts drop any fraction of a frame. At 44100 Hz, 1 to 2.5 s becomes frames 44100 to
  // 110250, a count of 66150.
  const auto startFrame = static_cast<int64_t>(startPosition);
  const auto endFrame = static_cast<int64_t>(endPosition);
  int64_t count = 0;
  if (__builtin_sub_overflow(endFrame, startFrame, &count) || count <= 0) {
    Log(OSLog::general(), OSLogType::error, function,
        "Error, endFrame must be after startFrame. Unable to fill buffer.", "startFrame",
        startFrame, "endFrame", endFrame);
    return;
  }
  // A buffer's frame count has 32 bits, about 27 hours at 44100 Hz; the check must come before the
  // narrowing cast.
  if (count > std::numeric_limits<uint32_t>::max()) {
    Log(OSLog::general(), OSLogType::error, function,
        "Error, the edit range is too long for one buffer. Unable to fill buffer.", "frames",
        count);
    return;
  }
  frameCount_ = static_cast<uint32_t>(count);

  PCMBuffer read = AVAudioPCMBuffer::make(file_->processingFormat(), frameCount_);
  if (!read) return;
  // The read starts at the file's current position, which an earlier read has moved.
  file_->setFramePosition(startFrame);
  if (auto error = file_->read(*read, frameCount_)) {
    Log(OSLog::general(), OSLogType::error, function,
        "Couldn't read data into buffer. " + error->localizedDescription);
    return;
  }

  const auto outputFormat = playerNode_->outputFormat(0);
  const uint32_t channels = outputFormat ? outputFormat->channelCount() : 0;
  // Enough channels, or no known output format (counted as 0 channels), means the data is used as
  // read.
  if (read->format()->channelCount() >= channels) {
    setBuffer(read);
  } else {
    Log(OSLog::general(), OSLogType::info, function, "Copying mono data to 2 channel buffer...",
        read->format());
    PCMBuffer widened = AVAudioPCMBuffer::make(outputFormat, frameCount_);
    if (!widened || read->floatChannelData() == nullptr) {
      Log(OSLog::general(), OSLogType::error, function, "Failed to setup mono conversion buffer");
      return;
    }
    if (float* const* target = widened->floatChannelData()) {
      // Only the first channel is read, and each output channel receives a copy of it.
      const float* source = read->floatChannelData()[0];
      const uint32_t stride = widened->stride();
      for (uint32_t f = 0; f < read->frameLength(); ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
          if (widened->format()->isInterleaved()) {
            // Interleaved samples share one array: with a stride of 2, frame 3 of channel 1 is at
            // index 7.
            target[0][static_cast<size_t>(f) * stride + c] = source[f];
          } else {
            target[c][f] = source[f];
          }
        }
      }
    }
    // The read may deliver fewer frames than the capacity, so the length is taken from what was
    // copied.
    widened->setFrameLength(read->frameLength());
    setBuffer(widened);
  }

  if (isReversed_) {
    Log(OSLog::general(), OSLogType::info, function, "Reversing...");
    if (isBuffered_ && buffer_) {
      if (PCMBuffer reversed = reverse(*buffer_)) setBuffer(reversed);
    }
  }
  // Positions in the file, already mirrored when reversed; the early returns above leave the
  // previous pair in place.
  startingFrame_ = startFrame;
  endingFrame_ = endFrame;
}

}  // namespace VoradEri
