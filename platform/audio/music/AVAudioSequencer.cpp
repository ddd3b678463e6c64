/*
 * Loads a standard MIDI file into tracks and keeps a playing position in beats. Loading from a URL
 * reads the file and passes its bytes to loadFromData(), which replaces the tracks and takes one
 * tempo for the whole sequence. The position is not advanced by a timer: it is worked out on
 * request from a base position, the monotonic time at which playing began and the tempo. An empty
 * playingSince_ means stopped.
 */
#include "platform/audio/music/AVAudioSequencer.h"

#include <algorithm>

#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/StandardMIDIFile.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/FileManager.h"

namespace platform::audio {

namespace {

using Bytes = std::vector<uint8_t>;

// The first set-tempo event's beats per minute (120 without one).
double tempoOf(const AVMusicTrack& track) {
  // Zero means no tempo found yet, so an event with a zero value is passed over and a later one
  // can still count.
  double tempo = 0;
  track.forEachEvent([&](double, const uint8_t* bytes, size_t size) {
    if (tempo > 0 || size < 6 || bytes[0] != 0xFF || bytes[1] != 0x51) return;
    // The last three bytes hold microseconds per quarter note, high byte first: 07 A1 20 is
    // 500000, which gives 120 beats per minute.
    const size_t at = size - 3;
    const uint32_t micros =
        (uint32_t{bytes[at]} << 16) | (uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
    if (micros > 0) tempo = 60'000'000.0 / micros;
  });
  return tempo > 0 ? tempo : 120;
}

std::string pathOfURL(const std::string& url) {
  const std::string scheme = "file://";
  return url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
}

}  // namespace

AVAudioSequencer::AVAudioSequencer(std::shared_ptr<AVAudioEngine> engine)
    : engine_(std::move(engine)) {}

std::optional<AudioError> AVAudioSequencer::loadFromURL(const std::string& url, uint32_t options) {
  const auto contents = foundation::FileManager::defaultManager().contentsOfRegularFile(
      pathOfURL(url), kMusicSequenceFileSizeLimit);
  if (!contents.bytes) {
    return AudioError::fromStatus(contents.error == foundation::RegularFileError::notFound
                                      ? kAudioFileFileNotFoundError
                                      : kAudioFileInvalidFileError);
  }
  return loadFromData(Bytes(contents.bytes->begin(), contents.bytes->end()), options);
}

std::optional<AudioError> AVAudioSequencer::loadFromData(const std::vector<uint8_t>& data,
                                                         uint32_t) {
  if (data.size() > kMusicSequenceFileSizeLimit)
    return AudioError::fromStatus(kAudioFileInvalidFileError);
  const auto layout = StandardMIDIFile::layout(data);
  if (!layout) return AudioError::fromStatus(kAudioFileInvalidFileError);
  // Reached only once the layout has parsed, so rejected data leaves the current tracks and
  // playback alone. It must come before the position is zeroed, because stop() stores the position
  // reached.
  stop();
  positionAtStart_ = 0;
  tracks_.clear();
  tempoTrack_.reset();
  // One copy of the bytes, which the tracks read their events from.
  const auto file = std::make_shared<const Bytes>(data);
  for (size_t i = 0; i < layout->tracks.size(); ++i) {
    const auto& chunk = layout->tracks[i];
    auto track = std::make_shared<AVMusicTrack>(file, chunk.begin, chunk.end, chunk.events,
                                                layout->ticksPerQuarterNote, chunk.length);
    // In format 1 the first track is kept apart as the tempo track and does not appear in tracks_.
    if (layout->format == 1 && i == 0) {
      tempoTrack_ = std::move(track);
    } else {
      tracks_.push_back(std::move(track));
    }
  }
  const AVMusicTrack* paceSetter =
      tempoTrack_ ? tempoTrack_.get() : (tracks_.empty() ? nullptr : tracks_.front().get());
  tempo_ = paceSetter ? tempoOf(*paceSetter) : 120;
  return std::nullopt;
}

double AVAudioSequencer::currentPositionInBeats() const {
  if (!playingSince_) return positionAtStart_;
  const double elapsed = dispatch::monotonicSeconds() - *playingSince_;
  // From beat 4 at 120 beats per minute, 3 seconds of playing give 4 + 3 * 120 / 60 = 10.
  return positionAtStart_ + elapsed * tempo_ / 60;
}

void AVAudioSequencer::setCurrentPositionInBeats(double beats) {
  positionAtStart_ = beats;
  // Restarts the clock at the new position; otherwise the time already played would be added on
  // top of it.
  if (playingSince_) playingSince_ = dispatch::monotonicSeconds();
}

std::optional<AudioError> AVAudioSequencer::start() {
  if (!engine_ || !engine_->isRunning()) return AudioError::fromStatus(kAudioUnitErr_Uninitialized);
  // Starting while already playing keeps the first start time, so the position does not jump back.
  if (!playingSince_) playingSince_ = dispatch::monotonicSeconds();
  return std::nullopt;
}

void AVAudioSequencer::stop() {
  // Has to be read before playingSince_ is cleared, or the beats played since the start would be
  // lost.
  positionAtStart_ = currentPositionInBeats();
  playingSince_.reset();
}

}  // namespace platform::audio
