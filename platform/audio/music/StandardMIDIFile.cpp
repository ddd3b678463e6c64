#include "platform/audio/music/StandardMIDIFile.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/audio/format/HugePages.h"

namespace platform::audio {

namespace {

using Bytes = std::vector<uint8_t>;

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
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The empty text event the writer pads long waits with; it says nothing.
bool isFiller(const uint8_t* bytes, size_t size) {
  return size == 3 && bytes[0] == 0xFF && bytes[1] == 0x01 && bytes[2] == 0x00;
}

size_t channelMessageLength(uint8_t status) {
  const int kind = status >> 4;
  return kind == 0xC || kind == 0xD ? 2 : 3;
}

// Walks the events of one track chunk's data [begin, end), handing each
// but the fillers to `f(ticks, beat, bytes, size)`; false when an event cannot be
// read. A channel message under running status is handed out with its
// status byte in front.
template <typename F>
bool walkTrack(const Bytes& b, size_t at, size_t end, double ticksPerBeat, F&& f) {
  uint64_t ticks = 0;
  uint8_t running = 0;
  uint8_t resolved[3];
  while (at < end) {
    const auto delta = readQuantity(b, at, end);
    if (!delta || at >= end) return false;
    ticks += *delta;
    const uint8_t first = b[at];
    size_t length = 0;
    bool withRunning = false;
    if (first == 0xFF || first == 0xF0 || first == 0xF7) {
      size_t cursor = at + (first == 0xFF ? 2 : 1);
      if (cursor > end) return false;
      const auto dataLength = readQuantity(b, cursor, end);
      if (!dataLength || end - cursor < *dataLength) return false;
      length = cursor - at + *dataLength;
      running = 0;
    } else if (first & 0x80) {
      if (first > 0xEF) return false;
      running = first;
      length = channelMessageLength(first);
    } else if (running != 0) {
      withRunning = true;
      length = channelMessageLength(running) - 1;
    } else {
      return false;
    }
    if (end - at < length) return false;
    const uint8_t* bytes = b.data() + at;
    at += length;
    if (withRunning) {
      resolved[0] = running;
      std::copy(bytes, bytes + length, resolved + 1);
      f(ticks, static_cast<double>(ticks) / ticksPerBeat, resolved, length + 1);
    } else if (!isFiller(bytes, length)) {
      f(ticks, static_cast<double>(ticks) / ticksPerBeat, bytes, length);
    }
  }
  return true;
}

// Walks a whole file: `header(format, ticksPerQuarterNote)`, then for each
// track chunk `track(begin, end)`; false when the file is damaged.
template <typename H, typename T>
bool walkFile(const Bytes& b, H&& header, T&& track) {
  if (b.size() < 14 || bigEndian(b, 0, 4) != 0x4D546864 /* MThd */) return false;
  const uint32_t headerLength = bigEndian(b, 4, 4);
  if (headerLength < 6 || b.size() - 8 < headerLength) return false;
  const int format = static_cast<int>(bigEndian(b, 8, 2));
  const uint32_t division = bigEndian(b, 12, 2);
  if (format > 2 || division == 0) return false;
  // SMPTE time runs at the default 120 beats per minute.
  const double ticksPerQuarterNote =
      (division & 0x8000) != 0
          ? -static_cast<int8_t>(division >> 8) * static_cast<double>(division & 0xFF) / 2
          : division;
  if (!(ticksPerQuarterNote > 0)) return false;
  if (!header(format, ticksPerQuarterNote)) return false;
  size_t at = 8 + headerLength;
  while (at < b.size()) {
    if (b.size() - at < 8) return false;
    const uint32_t type = bigEndian(b, at, 4);
    const uint32_t length = bigEndian(b, at + 4, 4);
    if (b.size() - at - 8 < length) return false;
    if (type == 0x4D54726B /* MTrk */ && !track(at + 8, at + 8 + length)) return false;
    at += 8 + size_t{length};
  }
  return true;
}

void putBigEndian(Bytes& out, uint32_t value, size_t count) {
  for (size_t i = count; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putQuantity(Bytes& out, uint32_t value) {
  uint8_t groups[5];
  size_t n = 0;
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

// The last tick a file can hold.
constexpr uint32_t kLastTick = 0xFFFFFFFF;

// The tick of a beat; none past the last tick a file can hold.
std::optional<uint32_t> ticksOf(double beats, double ticksPerQuarterNote) {
  const double ticks = std::round(beats * ticksPerQuarterNote);
  if (!(ticks > 0)) return 0;
  if (!(ticks <= double{kLastTick})) return std::nullopt;
  return static_cast<uint32_t>(ticks);
}

// What ends something begun earlier: a note off (or note on of velocity 0),
// or the end of the track.
bool isEnding(const EventBytes& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0x2F) return true;
  if (bytes.size() < 3) return false;
  const int kind = bytes[0] >> 4;
  return kind == 0x8 || (kind == 0x9 && bytes[2] == 0);
}

// The longest delta a four-byte quantity holds.
constexpr uint32_t kLongestDelta = 0x0FFFFFFF;


bool isEndOfTrack(const AVMusicEvent& event) {
  return event.bytes.size() >= 2 && event.bytes[0] == 0xFF && event.bytes[1] == 0x2F;
}

}  // namespace

std::optional<StandardMIDIFile::Layout> StandardMIDIFile::layout(const Bytes& b) {
  Layout layout;
  const bool sound = walkFile(
      b,
      [&](int format, double ticksPerQuarterNote) {
        layout.format = format;
        layout.ticksPerQuarterNote = ticksPerQuarterNote;
        return true;
      },
      [&](size_t begin, size_t end) {
        Layout::Track track{begin, end, 0, 0};
        if (!walkTrack(b, begin, end, layout.ticksPerQuarterNote,
                       [&](uint64_t, double beat, const uint8_t*, size_t) {
                         ++track.events;
                         track.length = beat;
                       })) {
          return false;
        }
        layout.tracks.push_back(track);
        return true;
      });
  if (!sound) return std::nullopt;
  return layout;
}

void StandardMIDIFile::walk(const Bytes& b, const Layout::Track& track, double ticksPerQuarterNote,
                            const std::function<void(double, const uint8_t*, size_t)>& f) {
  walkTrack(b, track.begin, track.end, ticksPerQuarterNote,
            [&](uint64_t, double beat, const uint8_t* bytes, size_t size) { f(beat, bytes, size); });
}

bool StandardMIDIFile::read(const Bytes& b, Visitor& visitor) {
  // First the whole file is checked and each track's events counted, so
  // that nothing is handed out for a damaged file and a track's events can
  // be held in one block of the right size.
  const auto shape = layout(b);
  if (!shape) return false;
  visitor.header(shape->format, shape->ticksPerQuarterNote);
  for (const auto& track : shape->tracks) {
    visitor.beginTrack(track.events);
    walkTrack(b, track.begin, track.end, shape->ticksPerQuarterNote,
              [&](uint64_t ticks, double beat, const uint8_t* bytes, size_t n) {
                visitor.event(ticks, beat, bytes, n);
              });
    visitor.endTrack(track.length);
  }
  return true;
}

std::optional<StandardMIDIFile> StandardMIDIFile::read(const Bytes& b) {
  struct Builder : Visitor {
    StandardMIDIFile file;
    void header(int format, double ticksPerQuarterNote) override {
      file.format = format;
      file.ticksPerQuarterNote = ticksPerQuarterNote;
    }
    void beginTrack(size_t events) override {
      auto& track = file.tracks.emplace_back();
      track.reserve(events);
      adviseHugePages(track.data(), track.capacity() * sizeof(AVMusicEvent));
    }
    void event(uint64_t, double beat, const uint8_t* bytes, size_t size) override {
      file.tracks.back().push_back({beat, EventBytes(bytes, size)});
    }
    void endTrack(double length) override { file.lengths.push_back(length); }
  } builder;
  if (!read(b, builder)) return std::nullopt;
  return std::move(builder.file);
}

Bytes StandardMIDIFile::write(const std::function<void(double beat)>& refused) const {
  const double resolution = std::clamp(std::round(ticksPerQuarterNote), 1.0, 32767.0);
  Bytes out;
  putBigEndian(out, 0x4D546864, 4);
  putBigEndian(out, 6, 4);
  putBigEndian(out, 1, 2);
  putBigEndian(out, static_cast<uint32_t>(tracks.size()), 2);
  putBigEndian(out, static_cast<uint32_t>(resolution), 2);
  for (size_t i = 0; i < tracks.size(); ++i) {
    Bytes chunk;
    uint32_t previous = 0;
    auto put = [&](double beat, const EventBytes& bytes) {
      auto at = ticksOf(beat, resolution);
      // An ending past the last tick is written at it: its note still ends
      // (as late as a file can say) rather than lasting to the track's end.
      if (!at && isEnding(bytes)) at = kLastTick;
      if (!at) {
        refused(beat);
        return;
      }
      const uint32_t ticks = std::max(previous, *at);
      uint32_t delta = ticks - previous;
      // A longer wait is carried by empty text events, which a reader
      // takes for nothing.
      for (; delta > kLongestDelta; delta -= kLongestDelta) {
        putQuantity(chunk, kLongestDelta);
        chunk.insert(chunk.end(), {0xFF, 0x01, 0x00});
      }
      putQuantity(chunk, delta);
      previous = ticks;
      chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    };
    double last = i < lengths.size() ? lengths[i] : 0;
    for (const auto& event : tracks[i]) {
      put(event.beat, event.bytes);
      last = std::max(last, event.beat);
    }
    if (tracks[i].empty() || !isEndOfTrack(tracks[i].back())) put(last, {0xFF, 0x2F, 0x00});
    putBigEndian(out, 0x4D54726B, 4);
    putBigEndian(out, static_cast<uint32_t>(chunk.size()), 4);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace platform::audio
