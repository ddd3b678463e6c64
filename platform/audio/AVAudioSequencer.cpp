/*
 * Parses Standard MIDI File data into tracks of beat-stamped events and keeps a playing position
 * for them. Loading runs from bytes through readSequence and readTrack to track objects, with the
 * tempo taken from one of those tracks. Reading is all or nothing: one unreadable chunk or event
 * rejects the data. Position is not advanced by a timer but computed on request from a starting
 * beat, the clock and the tempo.
 */
#include "platform/audio/AVAudioSequencer.h"

#include <algorithm>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/FileManager.h"

namespace platform::audio {

namespace {

using Bytes = std::vector<uint8_t>;

struct Sequence {
  int format = 0;
  std::vector<std::vector<AVMusicEvent>> tracks;
  std::vector<double> lengths;
};

// Callers check beforehand that the bytes exist, and count is at most 4 to fit the result. Bytes
// 01 E0 give 480.
uint32_t bigEndian(const Bytes& b, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | b[at + i];
  return value;
}

// A variable-length quantity at `at` within `end`; none when it runs off the
// end or is longer than four bytes.
std::optional<uint32_t> readQuantity(const Bytes& b, size_t& at, size_t end) {
  uint32_t value = 0;
  for (int i = 0; i < 4 && at < end; ++i) {
    const uint8_t byte = b[at++];
    value = (value << 7) | (byte & 0x7F);
    // A clear high bit marks the last byte, and each byte adds seven bits: 81 48 gives 1 * 128 +
    // 72 = 200. `at` is left just past it.
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// Counts the status byte: program change (0xC) and channel pressure (0xD) carry one data byte, the
// other kinds two.
size_t channelMessageLength(uint8_t status) {
  const int kind = status >> 4;
  return kind == 0xC || kind == 0xD ? 2 : 3;
}

// The events of one track chunk's data [begin, end), in beats; none when an
// event cannot be read.
std::optional<std::vector<AVMusicEvent>> readTrack(const Bytes& b, size_t at, size_t end,
                                                   double ticksPerBeat) {
  std::vector<AVMusicEvent> events;
  uint64_t ticks = 0;
  uint8_t running = 0;
  while (at < end) {
    const auto delta = readQuantity(b, at, end);
    // A delta time with no event after it is an error, and the check also protects the read of
    // b[at] below.
    if (!delta || at >= end) return std::nullopt;
    // Deltas add up, so event times count from the track's start: at 480 ticks per beat, deltas of
    // 240 and 480 give beats 0.5 and 1.5.
    ticks += *delta;
    const uint8_t first = b[at];
    size_t length = 0;
    Bytes bytes;
    if (first == 0xFF || first == 0xF0 || first == 0xF7) {
      // Skips the status byte, and for a meta event its type byte too, to reach the data length.
      size_t cursor = at + (first == 0xFF ? 2 : 1);
      if (cursor > end) return std::nullopt;
      const auto dataLength = readQuantity(b, cursor, end);
      if (!dataLength || end - cursor < *dataLength) return std::nullopt;
      // The whole event is kept, prefix included: FF 51 03 07 A1 20 has 3 bytes before its data
      // and 3 of data, so length is 6.
      length = cursor - at + *dataLength;
      // Meta and system exclusive events cancel running status, so the next channel message must
      // bring its own status byte.
      running = 0;
    } else if (first & 0x80) {
      if (first > 0xEF) return std::nullopt;
      running = first;
      length = channelMessageLength(first);
    } else if (running != 0) {
      // Running status is written out in full: after 90 3C 40, the bytes 3E 40 are stored as 90 3E
      // 40, and only two bytes are consumed.
      bytes.push_back(running);
      length = channelMessageLength(running) - 1;
    } else {
      return std::nullopt;
    }
    if (end - at < length) return std::nullopt;
    bytes.insert(bytes.end(), b.begin() + static_cast<ptrdiff_t>(at),
                 b.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
    events.push_back({static_cast<double>(ticks) / ticksPerBeat, std::move(bytes)});
  }
  return events;
}

std::optional<Sequence> readSequence(const Bytes& b) {
  if (b.size() < 14 || bigEndian(b, 0, 4) != 0x4D546864 /* MThd */) return std::nullopt;
  const uint32_t headerLength = bigEndian(b, 4, 4);
  // A header longer than six bytes is accepted, and its extra bytes are skipped when the chunks
  // are read.
  if (headerLength < 6 || b.size() - 8 < headerLength) return std::nullopt;
  Sequence sequence;
  sequence.format = static_cast<int>(bigEndian(b, 8, 2));
  const uint32_t division = bigEndian(b, 12, 2);
  if (sequence.format > 2 || division == 0) return std::nullopt;
  // SMPTE time runs at the default 120 beats per minute.
  const double ticksPerBeat =
      (division & 0x8000) != 0
          ? -static_cast<int8_t>(division >> 8) * static_cast<double>(division & 0xFF) / 2
          : division;
  // Catches an SMPTE division with zero ticks per frame. As a valid case, E7 28 means 25 frames of
  // 40 ticks, so 1000 ticks a second and 500 a beat.
  if (!(ticksPerBeat > 0)) return std::nullopt;
  size_t at = 8 + headerLength;
  while (at < b.size()) {
    if (b.size() - at < 8) return std::nullopt;
    const uint32_t type = bigEndian(b, at, 4);
    const uint32_t length = bigEndian(b, at + 4, 4);
    // Subtracting from the remaining size, instead of adding to the offset, keeps a huge length
    // from overflowing the check.
    if (b.size() - at - 8 < length) return std::nullopt;
    if (type == 0x4D54726B /* MTrk */) {
      auto events = readTrack(b, at + 8, at + 8 + length, ticksPerBeat);
      if (!events) return std::nullopt;
      // Read before the events are moved away on the next line. Both vectors grow together, so an
      // index means the same track in each.
      sequence.lengths.push_back(events->empty() ? 0 : events->back().beat);
      sequence.tracks.push_back(std::move(*events));
    }
    at += 8 + size_t{length};
  }
  return sequence;
}

double tempoOf(const std::vector<AVMusicEvent>& events) {
  for (const auto& e : events) {
    if (e.bytes.size() >= 6 && e.bytes[0] == 0xFF && e.bytes[1] == 0x51) {
      // The last three bytes are microseconds per beat: 07 A1 20 is 500000, which gives 120 beats
      // per minute. A zero is passed over, which avoids dividing by it.
      const uint32_t micros = bigEndian(e.bytes, e.bytes.size() - 3, 3);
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
  const auto contents = foundation::FileManager::defaultManager().contentsAtPath(pathOfURL(url));
  if (!contents) return AudioError::fromStatus(kAudioFileFileNotFoundError);
  return loadFromData(Bytes(contents->begin(), contents->end()), options);
}

std::optional<AudioError> AVAudioSequencer::loadFromData(const std::vector<uint8_t>& data,
                                                         uint32_t) {
  // Parsing comes before any change, so failed data leaves the loaded tracks and playback as they
  // were.
  auto sequence = readSequence(data);
  if (!sequence) return AudioError::fromStatus(kAudioFileInvalidFileError);
  stop();
  // Must follow stop(), which stores the current position in this field.
  positionAtStart_ = 0;
  tracks_.clear();
  tempoTrack_.reset();
  for (size_t i = 0; i < sequence->tracks.size(); ++i) {
    auto track =
        std::make_shared<AVMusicTrack>(std::move(sequence->tracks[i]), sequence->lengths[i]);
    // In format 1 the first track becomes the tempo track and is left out of tracks_; in the other
    // formats every track is listed and the first one sets the tempo.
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
  // Started at beat 4 with tempo 120, the position after 3 seconds is 4 + 3 * 120 / 60 = 10.
  return positionAtStart_ + elapsed * tempo_ / 60;
}

void AVAudioSequencer::setCurrentPositionInBeats(double beats) {
  positionAtStart_ = beats;
  // Restarts the clock while playing; otherwise the time already elapsed would be added to the new
  // position.
  if (playingSince_) playingSince_ = dispatch::monotonicSeconds();
}

std::optional<AudioError> AVAudioSequencer::start() {
  if (!engine_ || !engine_->isRunning()) return AudioError::fromStatus(kAudioUnitErr_Uninitialized);
  // Starting again while playing keeps the original start time, so the position does not jump
  // back.
  if (!playingSince_) playingSince_ = dispatch::monotonicSeconds();
  return std::nullopt;
}

void AVAudioSequencer::stop() {
  // The position is worked out while playingSince_ is still set; resetting first would lose the
  // beats played since the start.
  positionAtStart_ = currentPositionInBeats();
  playingSince_.reset();
}

}  // namespace platform::audio
