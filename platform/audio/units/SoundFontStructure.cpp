#include "platform/audio/units/SoundFontStructure.h"

#include <algorithm>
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

// Sample header fields (46-byte records).
struct SampleHeader {
  uint32_t start, end, loopStart, loopEnd;
  uint16_t link, type;
  explicit SampleHeader(const uint8_t* p)
      : start(u32(p + 20)),
        end(u32(p + 24)),
        loopStart(u32(p + 28)),
        loopEnd(u32(p + 32)),
        link(u16(p + 42)),
        type(u16(p + 44)) {}
  // Compressed (version 3): start and end are byte offsets into the data,
  // the loop is counted in the decoded sample.
  bool compressed() const { return type & 0x10; }
};

// Every sample inside the data, its loop too, of one kind (mono, right,
// left, linked; compressed only in version 3), a stereo or linked one naming
// a real sample as its partner. The reader drops a sample past the data or
// in a ROM, and its zones then sound nothing.
std::optional<std::string> sampleHeaderFault(const Table& shdr, uint64_t sampleBytes,
                                             bool compressedAllowed) {
  const size_t samples = shdr.count() - 1;
  for (size_t i = 0; i < samples; ++i) {
    const SampleHeader header(shdr.record(i));
    if (header.type & 0x8000) return "sample in a ROM";
    if (header.compressed() && !compressedAllowed) return "compressed sample in a version 2 bank";
    const uint16_t kind = header.type & ~0x10;
    if (kind != 1 && kind != 2 && kind != 4 && kind != 8) return "sample of no known type";
    if (kind != 1 && (header.link >= samples || header.link == i))
      return "stereo or linked sample names no partner";
    const uint64_t length = header.compressed() ? sampleBytes : sampleBytes / 2;
    if (header.start >= header.end || header.end > length) return "sample outside the data";
    if (!header.compressed() && (header.loopStart > length || header.loopEnd > length))
      return "sample loop outside the data";
  }
  return std::nullopt;
}

// Generators whose amount, past the format's range one way, silences a
// zone however the reader clamps it: a filter shut, a volume envelope
// delayed or attacking for ever, the sound attenuated below hearing. The
// limit at the instrument level; a preset's amounts are added to the
// instrument's, so may move it by the range's width.
struct SilencingLimit {
  uint16_t generator;
  int low, high;     // the format's range
  bool silentAbove;  // else below
};
constexpr SilencingLimit silencingLimits[] = {
    {8, 1500, 13500, false},   // initial filter cutoff
    {33, -12000, 5000, true},  // volume envelope delay
    {34, -12000, 8000, true},  // volume envelope attack
    {37, 0, 1440, true},       // volume envelope sustain (attenuation)
    {48, 0, 1440, true},       // initial attenuation
};

// Amounts the reader would clamp into a zone that answers no key or sounds
// nothing: key and velocity ranges upside down or past 127, keys and root
// keys past 127, loop modes beyond the four, and the limits above. Amounts
// merely out of the format's range elsewhere are the reader's to clamp
// (common banks hold them).
std::optional<std::string> generatorFault(const Table& generators, bool instrumentLevel) {
  for (size_t i = 0; i + 1 < generators.count(); ++i) {
    const uint8_t* record = generators.record(i);
    const uint16_t generator = u16(record);
    const auto amount = static_cast<int16_t>(u16(record + 2));
    if (generator == 43 || generator == 44) {
      if (record[2] > record[3] || record[3] > 127) return "key or velocity range out of order";
      continue;
    }
    if (instrumentLevel && (generator == 46 || generator == 47 || generator == 58) &&
        (amount < -1 || amount > 127))
      return "key, velocity or root key out of range";
    if (instrumentLevel && generator == 54 && (amount < 0 || amount > 3))
      return "unknown sample mode";
    for (const SilencingLimit& limit : silencingLimits) {
      if (limit.generator != generator) continue;
      const int width = limit.high - limit.low;
      const int bound = limit.silentAbove ? (instrumentLevel ? limit.high : width)
                                          : (instrumentLevel ? limit.low : -width);
      if (limit.silentAbove ? amount > bound : amount < bound)
        return "generator amount that silences its zone";
    }
  }
  return std::nullopt;
}

// A modulator feeding another names one of its own zone's.
std::optional<std::string> modulatorFault(const Table& bags, const Table& modulators) {
  for (size_t bag = 0; bag + 1 < bags.count(); ++bag) {
    const size_t first = u16(bags.record(bag) + 2), next = u16(bags.record(bag + 1) + 2);
    for (size_t m = first; m < next; ++m) {
      const uint16_t destination = u16(modulators.record(m) + 2);
      if ((destination & 0x8000) &&
          ((destination & 0x7FFF) >= next - first || (destination & 0x7FFF) == m - first))
        return "modulator linked to none of its zone";
    }
  }
  return std::nullopt;
}

// Each instrument zone's sample as its address offsets move it (the zone's
// own, else the instrument's global zone's): still inside the data, its
// start before its end.
std::optional<std::string> zoneSampleFault(const Table& inst, const Table& ibag, const Table& igen,
                                           const Table& shdr, uint64_t samplePoints) {
  // Generator numbers of the offsets, fine and coarse (32768 points a
  // step): start, end, loop start, loop end.
  static constexpr uint16_t fine[4] = {0, 1, 2, 3}, coarse[4] = {4, 12, 45, 50};
  for (size_t i = 0; i + 1 < inst.count(); ++i) {
    const size_t firstBag = u16(inst.record(i) + 20), endBag = u16(inst.record(i + 1) + 20);
    std::array<int64_t, 8> global{};  // fine amounts, then coarse
    for (size_t bag = firstBag; bag < endBag; ++bag) {
      const size_t from = u16(ibag.record(bag)), to = u16(ibag.record(bag + 1));
      std::array<int64_t, 8> amounts = global;
      std::optional<uint16_t> sample;
      for (size_t g = from; g < to; ++g) {
        const uint16_t generator = u16(igen.record(g));
        const auto amount = static_cast<int16_t>(u16(igen.record(g) + 2));
        if (generator == 53) sample = static_cast<uint16_t>(amount);
        for (size_t k = 0; k < 4; ++k) {
          if (generator == fine[k]) amounts[k] = amount;
          if (generator == coarse[k]) amounts[4 + k] = amount;
        }
      }
      if (!sample) {
        // The first zone without a sample is the instrument's global zone.
        if (bag == firstBag) global = amounts;
        continue;
      }
      auto offset = [&](size_t k) { return amounts[k] + amounts[4 + k] * 32768; };
      const SampleHeader header(shdr.record(*sample));
      if (header.compressed()) continue;
      const int64_t start = int64_t{header.start} + offset(0);
      const int64_t end = int64_t{header.end} + offset(1);
      const int64_t loopStart = int64_t{header.loopStart} + offset(2);
      const int64_t loopEnd = int64_t{header.loopEnd} + offset(3);
      const auto points = static_cast<int64_t>(samplePoints);
      if (start < 0 || start >= end || end > points || loopStart < 0 || loopStart > points ||
          loopEnd < 0 || loopEnd > points)
        return "zone's sample offsets outside the data";
    }
  }
  return std::nullopt;
}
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
  uint16_t version = 0;
  for (const Chunk& chunk : *infoChunks) {
    uint8_t ifil[4];
    if (chunk.is("ifil")) {
      if (chunk.size != 4 || !reader.read(chunk.offset, ifil, 4)) return "version chunk not 4 bytes";
      version = u16(ifil);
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
  if (version != 2 && version != 3) return "no version (ifil) chunk of a version read";

  // The sample data, first.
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

  const uint64_t sampleBytes = sampleChunks->front().size;
  if (auto fault = sampleHeaderFault(shdr, sampleBytes, version == 3)) return fault;
  if (auto fault = generatorFault(pgen, false)) return fault;
  if (auto fault = generatorFault(igen, true)) return fault;
  if (auto fault = modulatorFault(pbag, pmod)) return fault;
  if (auto fault = modulatorFault(ibag, imod)) return fault;
  if (auto fault = zoneSampleFault(inst, ibag, igen, shdr, sampleBytes / 2)) return fault;
  return std::nullopt;
}

}  // namespace platform::audio
