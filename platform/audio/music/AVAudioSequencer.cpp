#include "platform/audio/music/AVAudioSequencer.h"

#include <algorithm>

#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/StandardMIDIFile.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/FileManager.h"

namespace platform::audio {

namespace {

using Bytes = std::vector<uint8_t>;

double tempoOf(const std::vector<AVMusicEvent>& events) {
  for (const auto& e : events) {
    if (e.bytes.size() >= 6 && e.bytes[0] == 0xFF && e.bytes[1] == 0x51) {
      const size_t at = e.bytes.size() - 3;
      const uint32_t micros =
          (uint32_t{e.bytes[at]} << 16) | (uint32_t{e.bytes[at + 1]} << 8) | e.bytes[at + 2];
      if (micros > 0) return 60'000'000.0 / micros;
    }
  }
  return 120;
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
  auto sequence = StandardMIDIFile::read(data);
  if (!sequence) return AudioError::fromStatus(kAudioFileInvalidFileError);
  stop();
  positionAtStart_ = 0;
  tracks_.clear();
  tempoTrack_.reset();
  for (size_t i = 0; i < sequence->tracks.size(); ++i) {
    auto track =
        std::make_shared<AVMusicTrack>(std::move(sequence->tracks[i]), sequence->lengths[i]);
    if (sequence->format == 1 && i == 0) {
      tempoTrack_ = std::move(track);
    } else {
      tracks_.push_back(std::move(track));
    }
  }
  const AVMusicTrack* paceSetter =
      tempoTrack_ ? tempoTrack_.get() : (tracks_.empty() ? nullptr : tracks_.front().get());
  tempo_ = paceSetter ? tempoOf(paceSetter->events()) : 120;
  return std::nullopt;
}

double AVAudioSequencer::currentPositionInBeats() const {
  if (!playingSince_) return positionAtStart_;
  const double elapsed = dispatch::monotonicSeconds() - *playingSince_;
  return positionAtStart_ + elapsed * tempo_ / 60;
}

void AVAudioSequencer::setCurrentPositionInBeats(double beats) {
  positionAtStart_ = beats;
  if (playingSince_) playingSince_ = dispatch::monotonicSeconds();
}

std::optional<AudioError> AVAudioSequencer::start() {
  if (!engine_ || !engine_->isRunning()) return AudioError::fromStatus(kAudioUnitErr_Uninitialized);
  if (!playingSince_) playingSince_ = dispatch::monotonicSeconds();
  return std::nullopt;
}

void AVAudioSequencer::stop() {
  positionAtStart_ = currentPositionInBeats();
  playingSince_.reset();
}

}  // namespace platform::audio
