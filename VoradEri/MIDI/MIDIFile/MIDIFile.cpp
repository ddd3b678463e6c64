#include "VoradEri/MIDI/MIDIFile/MIDIFile.h"

#include <fmt/format.h>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/foundation/FileManager.h"

namespace VoradEri {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file URL, its percent escapes decoded; a plain path as it is.
std::string pathOfURL(const std::string& url) {
  const std::string scheme = "file://";
  if (url.compare(0, scheme.size(), scheme) != 0) return url;
  std::string path;
  for (size_t i = scheme.size(); i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && hexValue(url[i + 1]) >= 0 &&
        hexValue(url[i + 2]) >= 0) {
      path += static_cast<char>(hexValue(url[i + 1]) * 16 + hexValue(url[i + 2]));
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path;
}

std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

bool hasBit15(uint16_t division) {
  return (division & 0x8000) != 0;
}

}  // namespace

MIDIFile MIDIFile::fromURL(const std::string& url) {
  const std::string path = pathOfURL(url);
  using platform::foundation::RegularFileError;
  auto contents = platform::foundation::FileManager::defaultManager().contentsOfRegularFile(
      path, maximumFileSize);
  if (!contents.bytes) {
    // A file that is missing or unreadable is passed over quietly; one that
    // is refused for its kind or size says why.
    if (contents.error == RegularFileError::notRegularFile ||
        contents.error == RegularFileError::tooLarge) {
      Log(OSLog::general(), OSLogType::info, "init(url:)", contents.message);
    }
    return MIDIFile{lastPathComponent(path), {}};
  }
  // The file is held once, in the text it was read into.
  return fromBytes(lastPathComponent(path), MIDIFileBytes::fromString(std::move(*contents.bytes)));
}

MIDIFile MIDIFile::fromPath(const std::string& path) {
  return fromURL(path);
}

MIDIFile MIDIFile::fromBytes(std::string filename, MIDIFileBytes bytes) {
  MIDIFile file{std::move(filename), {}};
  // Until a header says otherwise, tracks count 480 ticks per beat.
  std::optional<MIDITimeFormat> format;
  int division = 480;
  size_t processed = 0;
  while (processed < bytes.size()) {
    if (auto chunk = MIDIFileHeaderChunk::fromData(bytes, processed)) {
      processed += chunk->rawData.size();
      if (!format) {
        const uint16_t d = chunk->timeDivision();
        format = hasBit15(d) ? MIDITimeFormat::framesPerSecond : MIDITimeFormat::ticksPerBeat;
        // A division of 0 would leave every event without a position.
        if (!hasBit15(d) && (d & 0x7FFF) != 0) division = d & 0x7FFF;
      }
      file.chunks.emplace_back(std::move(*chunk));
      continue;
    }
    const auto timeFormat = format.value_or(MIDITimeFormat::ticksPerBeat);
    if (auto chunk = MIDIFileTrackChunk::fromData(bytes, processed, timeFormat, division)) {
      processed += chunk->rawData.size();
      file.chunks.emplace_back(std::move(*chunk));
      continue;
    }
    // A whole chunk of another type (or an empty one at the very end) is
    // stepped over; anything else cannot be read past.
    const auto length = MIDIFileChunk::lengthField(bytes, processed);
    if (length && bytes.size() - processed - 8 >= *length) {
      processed += 8 + size_t{*length};
      continue;
    }
    Log(OSLog::general(), OSLogType::info, "init(url:)",
        fmt::format("{}: no chunk can be read at byte {} of {}; the rest is ignored", file.filename,
                    processed, bytes.size()));
    break;
  }
  return file;
}

std::optional<MIDIFileHeaderChunk> MIDIFile::headerChunk() const {
  for (const auto& chunk : chunks) {
    const auto& base = std::visit([](const auto& c) -> const MIDIFileChunk& { return c; }, chunk);
    if (!base.isHeader()) continue;
    if (const auto* header = std::get_if<MIDIFileHeaderChunk>(&chunk)) return *header;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<MIDIFileTrackChunk> MIDIFile::trackChunks() const {
  size_t first = 0;
  while (first < chunks.size()) {
    const auto& base =
        std::visit([](const auto& c) -> const MIDIFileChunk& { return c; }, chunks[first]);
    if (!base.isHeader() || !base.isValid()) break;
    ++first;
  }
  std::vector<MIDIFileTrackChunk> result;
  for (size_t i = first; i < chunks.size(); ++i) {
    const auto* track = std::get_if<MIDIFileTrackChunk>(&chunks[i]);
    if (!track) return {};
    result.push_back(*track);
  }
  return result;
}

std::vector<MIDIFileTrack> MIDIFile::tracks() const {
  auto trackChunkList = trackChunks();
  const bool dropTempoTrack = headerChunk() && format() == 1 && !trackChunkList.empty();
  std::vector<MIDIFileTrack> result;
  for (size_t i = dropTempoTrack ? 1 : 0; i < trackChunkList.size(); ++i) {
    result.push_back(MIDIFileTrack{std::move(trackChunkList[i])});
  }
  return result;
}

std::optional<MIDIFileTempoTrack> MIDIFile::tempoTrack() const {
  if (!headerChunk() || format() != 1) return std::nullopt;
  const auto trackChunkList = trackChunks();
  if (trackChunkList.empty()) return std::nullopt;
  return MIDIFileTempoTrack::fromTrackChunk(trackChunkList.front());
}

int MIDIFile::format() const {
  const auto header = headerChunk();
  return header ? header->format() : 0;
}

int MIDIFile::trackCount() const {
  const auto header = headerChunk();
  return header ? header->trackCount() : 0;
}

uint16_t MIDIFile::timeDivision() const {
  const auto header = headerChunk();
  return header ? header->timeDivision() : 0;
}

std::optional<MIDITimeFormat> MIDIFile::timeFormat() const {
  if (!headerChunk()) return std::nullopt;
  return hasBit15(timeDivision()) ? MIDITimeFormat::framesPerSecond : MIDITimeFormat::ticksPerBeat;
}

std::optional<int> MIDIFile::ticksPerBeat() const {
  if (!headerChunk() || hasBit15(timeDivision())) return std::nullopt;
  return timeDivision() & 0x7FFF;
}

std::optional<int> MIDIFile::framesPerSecond() const {
  if (!headerChunk() || !hasBit15(timeDivision())) return std::nullopt;
  return -static_cast<int>(static_cast<int8_t>(timeDivision() >> 8));
}

std::optional<int> MIDIFile::ticksPerFrame() const {
  if (!headerChunk() || !hasBit15(timeDivision())) return std::nullopt;
  return timeDivision() & 0xFF;
}

}  // namespace VoradEri
