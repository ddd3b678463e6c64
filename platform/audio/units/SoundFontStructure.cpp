#include "platform/audio/units/SoundFontStructure.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform::audio {

namespace {

// Tables larger than this are no SoundFont's (the largest hold a few
// thousand records); reading them would only exhaust memory.
constexpr uint32_t maximumTableBytes = 64u << 20;

struct Chunk {
  std::array<char, 4> id{};
  uint64_t offset = 0;  // of the body
  uint32_t size = 0;
  bool is(const char* name) const { return std::memcmp(id.data(), name, 4) == 0; }
};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; }

class Reader {
 public:
  Reader(const std::string& path, uint64_t size) : in_(path, std::ios::binary), size_(size) {}
  bool open() const { return static_cast<bool>(in_); }
  uint64_t size() const { return size_; }

  bool read(uint64_t offset, void* into, size_t length) {
    if (offset > size_ || length > size_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(into), static_cast<std::streamsize>(length));
    return static_cast<bool>(in_);
  }
  // The chunks between `begin` and `end`, each wholly inside; none when one
  // is not.
  std::optional<std::vector<Chunk>> chunks(uint64_t begin, uint64_t end) {
    std::vector<Chunk> found;
    uint64_t at = begin;
    while (at + 8 <= end) {
      uint8_t header[8];
      if (!read(at, header, 8)) return std::nullopt;
      Chunk chunk;
      std::memcpy(chunk.id.data(), header, 4);
      chunk.size = u32(header + 4);
      chunk.offset = at + 8;
      if (chunk.size > end - chunk.offset) return std::nullopt;
      found.push_back(chunk);
      at = chunk.offset + chunk.size + (chunk.size & 1);
    }
    return found;
  }

 private:
  std::ifstream in_;
  uint64_t size_;
};

struct Table {
  std::vector<uint8_t> bytes;
  size_t recordSize = 1;
  size_t count() const { return bytes.size() / recordSize; }
  const uint8_t* record(size_t i) const { return bytes.data() + i * recordSize; }
};

}  // namespace

std::optional<std::string> soundFontStructureFault(const std::string& path) {
  std::error_code error;
  const uint64_t fileSize = std::filesystem::file_size(path, error);
  if (error) return "cannot be read";
  Reader reader(path, fileSize);
  if (!reader.open()) return "cannot be read";
  uint8_t riff[12];
  if (!reader.read(0, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "sfbk", 4) != 0)
    return "not a RIFF sfbk file";
  const uint64_t riffEnd = 8 + uint64_t{u32(riff + 4)};
  // The reader wants the RIFF chunk to be the whole file.
  if (riffEnd != fileSize) return "RIFF chunk not the size of the file";
  auto top = reader.chunks(12, riffEnd);
  if (!top) return "chunk outside the RIFF chunk";

  // INFO, sdta and pdta, in that order and nothing else.
  static constexpr const char* lists[] = {"INFO", "sdta", "pdta"};
  if (top->size() != std::size(lists)) return "not the three lists INFO, sdta, pdta";
  for (size_t i = 0; i < std::size(lists); ++i) {
    const Chunk& chunk = (*top)[i];
    char type[4];
    if (!chunk.is("LIST") || chunk.size < 4 || !reader.read(chunk.offset, type, 4) ||
        std::memcmp(type, lists[i], 4) != 0)
      return std::string("list ") + lists[i] + " missing or misplaced";
  }
  const Chunk &info = (*top)[0], &sdta = (*top)[1], &pdta = (*top)[2];

  auto inside = [&](const Chunk& list) { return reader.chunks(list.offset + 4, list.offset + list.size); };
  auto infoChunks = inside(info);
  if (!infoChunks) return "INFO chunk outside its list";
  // The INFO chunks the format names: versions of four bytes, the comment
  // up to 64 KiB, the others up to 256 bytes. Versions 2 and 3 (compressed
  // samples) are read.
  bool version = false;
  for (const Chunk& chunk : *infoChunks) {
    uint8_t ifil[4];
    if (chunk.is("ifil")) {
      if (chunk.size != 4 || !reader.read(chunk.offset, ifil, 4)) return "version chunk not 4 bytes";
      version = u16(ifil) == 2 || u16(ifil) == 3;
    } else if (chunk.is("iver")) {
      if (chunk.size != 4) return "ROM version chunk not 4 bytes";
    } else if (chunk.is("ICMT")) {
      if (chunk.size > 65536) return "comment longer than 64 KiB";
    } else if (chunk.is("isng") || chunk.is("INAM") || chunk.is("irom") || chunk.is("ICRD") ||
               chunk.is("IENG") || chunk.is("IPRD") || chunk.is("ICOP") || chunk.is("ISFT")) {
      if (chunk.size > 256) return "INFO text longer than 256 bytes";
    } else {
      return "unknown INFO chunk";
    }
  }
  if (!version) return "no version (ifil) chunk of a version read";

  // Samples outside the data are the reader's to ignore; the data must be
  // there, first.
  auto sampleChunks = inside(sdta);
  if (!sampleChunks) return "sample chunk outside its list";
  if (sampleChunks->empty() || !sampleChunks->front().is("smpl")) return "no sample data (smpl)";
  for (const Chunk& chunk : *sampleChunks)
    if (!chunk.is("smpl") && !chunk.is("sm24")) return "unknown chunk in the sample data";

  auto tables = inside(pdta);
  static constexpr std::pair<const char*, size_t> layout[] = {
      {"phdr", 38}, {"pbag", 4}, {"pmod", 10}, {"pgen", 4}, {"inst", 22},
      {"ibag", 4},  {"imod", 10}, {"igen", 4}, {"shdr", 46}};
  if (!tables || tables->size() != std::size(layout)) return "pdta does not hold the nine tables";
  Table table[std::size(layout)];
  for (size_t i = 0; i < std::size(layout); ++i) {
    const Chunk& chunk = (*tables)[i];
    if (!chunk.is(layout[i].first) || chunk.size % layout[i].second != 0 ||
        chunk.size < layout[i].second || chunk.size > maximumTableBytes)
      return std::string(layout[i].first) + " table missing, misplaced or of partial records";
    table[i].recordSize = layout[i].second;
    table[i].bytes.resize(chunk.size);
    if (!reader.read(chunk.offset, table[i].bytes.data(), chunk.size))
      return std::string(layout[i].first) + " table cannot be read";
  }
  const Table &phdr = table[0], &pbag = table[1], &pmod = table[2], &pgen = table[3],
              &inst = table[4], &ibag = table[5], &imod = table[6], &igen = table[7],
              &shdr = table[8];
  if (phdr.count() < 2 || inst.count() < 2 || shdr.count() < 1)
    return "no preset or instrument";

  // Header → bag, bag → generator and modulator: non-decreasing, the
  // terminal record's index the table's last record (every record used).
  auto ordered = [](const Table& from, size_t at, const Table& to) {
    size_t previous = 0;
    for (size_t i = 0; i < from.count(); ++i) {
      const size_t index = u16(from.record(i) + at);
      if (index < previous || index >= to.count()) return false;
      previous = index;
    }
    return previous == to.count() - 1;
  };
  if (!ordered(phdr, 24, pbag) || !ordered(inst, 20, ibag) || !ordered(pbag, 0, pgen) ||
      !ordered(pbag, 2, pmod) || !ordered(ibag, 0, igen) || !ordered(ibag, 2, imod))
    return "bag, generator or modulator index out of order or range";

  // Preset zones name instruments, instrument zones samples: real records
  // only, never a terminal one.
  for (size_t i = 0; i < pgen.count(); ++i)
    if (u16(pgen.record(i)) == 41 && u16(pgen.record(i) + 2) >= inst.count() - 1)
      return "preset zone names no instrument";
  for (size_t i = 0; i < igen.count(); ++i)
    if (u16(igen.record(i)) == 53 && u16(igen.record(i) + 2) >= shdr.count() - 1)
      return "instrument zone names no sample";

  return std::nullopt;
}

}  // namespace platform::audio
