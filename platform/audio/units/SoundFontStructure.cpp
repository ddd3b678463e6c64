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

// Opens the RIFF file at `path` of form `form` and reads its top chunks,
// each inside the RIFF chunk, which must be the whole file (the readers
// want it so); else what is wrong.
std::optional<std::string> openRiff(const std::string& path, const char* form,
                                    std::optional<Reader>& reader, std::vector<Chunk>& top) {
  std::error_code error;
  const uint64_t fileSize = std::filesystem::file_size(path, error);
  if (error) return "cannot be read";
  reader.emplace(path, fileSize);
  if (!reader->open()) return "cannot be read";
  uint8_t riff[12];
  if (!reader->read(0, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, form, 4) != 0)
    return std::string("not a RIFF ") + form + " file";
  const uint64_t riffEnd = 8 + uint64_t{u32(riff + 4)};
  if (riffEnd != fileSize) return "RIFF chunk not the size of the file";
  auto chunks = reader->chunks(12, riffEnd);
  if (!chunks) return "chunk outside the RIFF chunk";
  top = std::move(*chunks);
  return std::nullopt;
}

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

// The programs none of whose zones names an instrument that has a zone
// naming a sample. The indices were checked before.
std::vector<SoundFontProgram> silentPrograms(const Table& phdr, const Table& pbag,
                                             const Table& pgen, const Table& inst,
                                             const Table& ibag, const Table& igen) {
  std::vector<bool> sounds(inst.count() - 1, false);
  for (size_t i = 0; i + 1 < inst.count(); ++i) {
    const size_t from = u16(ibag.record(u16(inst.record(i) + 20)));
    const size_t to = u16(ibag.record(u16(inst.record(i + 1) + 20)));
    for (size_t g = from; g < to && !sounds[i]; ++g) sounds[i] = u16(igen.record(g)) == 53;
  }
  std::vector<SoundFontProgram> playing, silent;
  for (size_t p = 0; p + 1 < phdr.count(); ++p) {
    const SoundFontProgram program{u16(phdr.record(p) + 22), u16(phdr.record(p) + 20)};
    const size_t from = u16(pbag.record(u16(phdr.record(p) + 24)));
    const size_t to = u16(pbag.record(u16(phdr.record(p + 1) + 24)));
    bool plays = false;
    for (size_t g = from; g < to && !plays; ++g)
      plays = u16(pgen.record(g)) == 41 && sounds[u16(pgen.record(g) + 2)];
    (plays ? playing : silent).push_back(program);
  }
  // A number that two presets share plays when either does.
  std::sort(playing.begin(), playing.end());
  std::erase_if(silent, [&](const SoundFontProgram& program) {
    return std::binary_search(playing.begin(), playing.end(), program);
  });
  return silent;
}
}  // namespace

std::optional<std::string> soundFontStructureFault(const std::string& path,
                                                   std::vector<SoundFontProgram>* silent) {
  std::optional<Reader> file;
  std::vector<Chunk> top;
  if (auto fault = openRiff(path, "sfbk", file, top)) return fault;
  Reader& reader = *file;

  // INFO, sdta and pdta, in that order and nothing else.
  static constexpr const char* lists[] = {"INFO", "sdta", "pdta"};
  if (top.size() != std::size(lists)) return "not the three lists INFO, sdta, pdta";
  for (size_t i = 0; i < std::size(lists); ++i) {
    const Chunk& chunk = top[i];
    char type[4];
    if (!chunk.is("LIST") || chunk.size < 4 || !reader.read(chunk.offset, type, 4) ||
        std::memcmp(type, lists[i], 4) != 0)
      return std::string("list ") + lists[i] + " missing or misplaced";
  }
  const Chunk &info = top[0], &sdta = top[1], &pdta = top[2];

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
  if (silent) *silent = silentPrograms(phdr, pbag, pgen, inst, ibag, igen);
  return std::nullopt;
}

}  // namespace platform::audio

namespace platform::audio {

namespace {

// Counts no DLS bank comes near; beyond them a file is refused rather than
// walked.
constexpr uint32_t maximumDLSRecords = 1u << 16;

// A DLS list's chunks, or none when one lies outside it.
std::optional<std::vector<Chunk>> listChunks(Reader& reader, const Chunk& list) {
  if (list.size < 4) return std::nullopt;
  return reader.chunks(list.offset + 4, list.offset + list.size);
}

bool listOf(Reader& reader, const Chunk& chunk, const char* type) {
  char found[4];
  return chunk.is("LIST") && chunk.size >= 4 && reader.read(chunk.offset, found, 4) &&
         std::memcmp(found, type, 4) == 0;
}

// A wave of the pool: its length in frames.
struct Wave {
  uint64_t offset = 0;  // from the first byte after the pool's list type
  uint64_t frames = 0;
  std::optional<std::pair<uint32_t, uint32_t>> loop;  // start, length
};

// A sample chunk ('wsmp'): its one loop if any; false when malformed.
bool readSampleChunk(Reader& reader, const Chunk& chunk,
                     std::optional<std::pair<uint32_t, uint32_t>>& loop) {
  uint8_t head[20];
  if (chunk.size < 20 || !reader.read(chunk.offset, head, 20)) return false;
  const uint32_t size = u32(head), loops = u32(head + 16);
  if (size < 20 || loops > 1 || uint64_t{size} + 16 * uint64_t{loops} > chunk.size) return false;
  loop.reset();
  if (loops == 1) {
    uint8_t record[16];
    if (!reader.read(chunk.offset + size, record, 16) || u32(record) < 16) return false;
    loop = std::pair{u32(record + 8), u32(record + 12)};
  }
  return true;
}

// An articulation chunk ('art1', 'art2'): its connection blocks inside it.
bool articulationFits(Reader& reader, const Chunk& chunk) {
  uint8_t head[8];
  if (chunk.size < 8 || !reader.read(chunk.offset, head, 8)) return false;
  const uint32_t size = u32(head), connections = u32(head + 4);
  return size >= 8 && connections <= maximumDLSRecords &&
         uint64_t{size} + 12 * uint64_t{connections} <= chunk.size;
}

// An articulation list ('lart', 'lar2') of such chunks.
bool articulationListFits(Reader& reader, const Chunk& list) {
  auto chunks = listChunks(reader, list);
  if (!chunks) return false;
  for (const Chunk& chunk : *chunks)
    if (!(chunk.is("art1") || chunk.is("art2")) || !articulationFits(reader, chunk)) return false;
  return true;
}

bool isArticulationList(Reader& reader, const Chunk& chunk) {
  return listOf(reader, chunk, "lart") || listOf(reader, chunk, "lar2");
}

std::optional<std::string> waveFault(Reader& reader, const Chunk& list, Wave& wave) {
  auto chunks = listChunks(reader, list);
  if (!chunks) return "wave chunk outside its list";
  std::optional<Chunk> format, data;
  for (const Chunk& chunk : *chunks) {
    if (chunk.is("fmt ")) {
      if (format) return "wave with two formats";
      format = chunk;
    } else if (chunk.is("data")) {
      if (data) return "wave with two data chunks";
      data = chunk;
    } else if (chunk.is("wsmp")) {
      if (!readSampleChunk(reader, chunk, wave.loop)) return "wave sample chunk malformed";
    } else if (!listOf(reader, chunk, "INFO") && !chunk.is("dlid") && !chunk.is("guid")) {
      return "unknown chunk in a wave";
    }
  }
  if (!format || !data) return "wave without format or data";
  // Mono or stereo PCM of 8 or 16 bits at a rate the reader takes (it
  // complains of any outside 100 Hz ... 192 kHz).
  uint8_t f[16];
  if (format->size < 16 || !reader.read(format->offset, f, 16)) return "wave format malformed";
  const uint16_t tag = u16(f), channels = u16(f + 2), blockAlign = u16(f + 12), bits = u16(f + 14);
  const uint32_t rate = u32(f + 4);
  if (tag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate < 100 ||
      rate > 192000 || blockAlign != channels * bits / 8)
    return "wave not 8- or 16-bit PCM";
  if (data->size == 0 || data->size % blockAlign != 0) return "wave data not of whole frames";
  wave.frames = data->size / blockAlign;
  if (wave.loop && uint64_t{wave.loop->first} + wave.loop->second > wave.frames)
    return "wave loop outside the wave";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> dlsStructureFault(const std::string& path) {
  std::optional<Reader> file;
  std::vector<Chunk> top;
  if (auto fault = openRiff(path, "DLS ", file, top)) return fault;
  Reader& reader = *file;

  std::optional<Chunk> collection, poolTable, instruments, pool;
  for (const Chunk& chunk : top) {
    std::optional<Chunk>* slot = nullptr;
    if (chunk.is("colh")) {
      slot = &collection;
    } else if (chunk.is("ptbl")) {
      slot = &poolTable;
    } else if (listOf(reader, chunk, "lins")) {
      slot = &instruments;
    } else if (listOf(reader, chunk, "wvpl")) {
      slot = &pool;
    } else if (!chunk.is("vers") && !chunk.is("dlid") && !listOf(reader, chunk, "INFO")) {
      return "unknown chunk in the bank";
    }
    if (slot) {
      if (*slot) return "a bank chunk twice";
      *slot = chunk;
    }
  }
  if (!collection || !poolTable || !instruments || !pool)
    return "not the four parts colh, lins, ptbl, wvpl";

  // The wave pool: its waves and where each begins.
  auto waveLists = listChunks(reader, *pool);
  if (!waveLists || waveLists->size() > maximumDLSRecords) return "wave pool malformed";
  std::vector<Wave> waves;
  for (const Chunk& chunk : *waveLists) {
    if (!listOf(reader, chunk, "wave")) return "wave pool holds other than waves";
    Wave wave;
    wave.offset = chunk.offset - 8 - (pool->offset + 4);
    if (auto fault = waveFault(reader, chunk, wave)) return fault;
    waves.push_back(wave);
  }

  // The pool table: each cue a wave's offset.
  uint8_t table[8];
  if (poolTable->size < 8 || !reader.read(poolTable->offset, table, 8))
    return "pool table malformed";
  const uint32_t tableSize = u32(table), cues = u32(table + 4);
  if (tableSize < 8 || cues > maximumDLSRecords ||
      uint64_t{tableSize} + 4 * uint64_t{cues} > poolTable->size)
    return "pool table malformed";
  std::vector<uint8_t> cueBytes(4 * size_t{cues});
  if (!reader.read(poolTable->offset + tableSize, cueBytes.data(), cueBytes.size()))
    return "pool table cannot be read";
  std::vector<const Wave*> cued(cues);
  for (uint32_t c = 0; c < cues; ++c) {
    const uint32_t offset = u32(cueBytes.data() + 4 * c);
    auto found = std::lower_bound(waves.begin(), waves.end(), offset,
                                  [](const Wave& w, uint64_t at) { return w.offset < at; });
    if (found == waves.end() || found->offset != offset) return "pool cue names no wave";
    cued[c] = &*found;
  }

  // The instruments, as many as the collection says, each with the regions
  // its header counts.
  uint8_t count[4];
  if (collection->size != 4 || !reader.read(collection->offset, count, 4))
    return "collection header not 4 bytes";
  auto instrumentLists = listChunks(reader, *instruments);
  if (!instrumentLists || instrumentLists->size() != u32(count))
    return "instrument count not the instruments";
  for (const Chunk& instrument : *instrumentLists) {
    if (!listOf(reader, instrument, "ins ")) return "instrument list holds other than instruments";
    auto parts = listChunks(reader, instrument);
    if (!parts) return "instrument chunk outside its list";
    std::optional<uint32_t> regionCount;
    std::optional<Chunk> regions;
    for (const Chunk& part : *parts) {
      uint8_t header[12];
      if (part.is("insh")) {
        if (regionCount || part.size != 12 || !reader.read(part.offset, header, 12))
          return "instrument header malformed";
        regionCount = u32(header);
      } else if (listOf(reader, part, "lrgn")) {
        if (regions) return "instrument with two region lists";
        regions = part;
      } else if (isArticulationList(reader, part)) {
        if (!articulationListFits(reader, part)) return "articulation malformed";
      } else if (!listOf(reader, part, "INFO") && !part.is("dlid")) {
        return "unknown chunk in an instrument";
      }
    }
    if (!regionCount || !regions) return "instrument without header or regions";
    auto regionLists = listChunks(reader, *regions);
    if (!regionLists || regionLists->size() != *regionCount) return "region count not the regions";
    for (const Chunk& region : *regionLists) {
      if (!listOf(reader, region, "rgn ") && !listOf(reader, region, "rgn2"))
        return "region list holds other than regions";
      auto chunks = listChunks(reader, region);
      if (!chunks) return "region chunk outside its list";
      bool header = false;
      std::optional<uint32_t> cue;
      std::optional<std::pair<uint32_t, uint32_t>> loop;
      bool sample = false;
      for (const Chunk& chunk : *chunks) {
        uint8_t bytes[12];
        if (chunk.is("rgnh")) {
          // Key and velocity ranges in order within the 128 notes.
          if (header || (chunk.size != 12 && chunk.size != 14) ||
              !reader.read(chunk.offset, bytes, 8) || u16(bytes) > u16(bytes + 2) ||
              u16(bytes + 2) > 127 || u16(bytes + 4) > u16(bytes + 6) || u16(bytes + 6) > 127)
            return "region header malformed";
          header = true;
        } else if (chunk.is("wlnk")) {
          if (cue || chunk.size != 12 || !reader.read(chunk.offset, bytes, 12))
            return "wave link malformed";
          cue = u32(bytes + 8);
        } else if (chunk.is("wsmp")) {
          if (sample || !readSampleChunk(reader, chunk, loop))
            return "region sample chunk malformed";
          sample = true;
        } else if (isArticulationList(reader, chunk)) {
          if (!articulationListFits(reader, chunk)) return "articulation malformed";
        } else if (!listOf(reader, chunk, "INFO") && !chunk.is("cdl ")) {
          return "unknown chunk in a region";
        }
      }
      if (!header || !cue) return "region without header or wave link";
      if (*cue >= cues) return "wave link past the pool table";
      const Wave& wave = *cued[*cue];
      if (loop && uint64_t{loop->first} + loop->second > wave.frames)
        return "region loop outside its wave";
    }
  }
  return std::nullopt;
}

std::optional<std::string> soundBankStructureFault(const std::string& path,
                                                   std::vector<SoundFontProgram>* silent) {
  uint8_t form[12] = {};
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(form), 12);
  if (silent) silent->clear();
  if (std::memcmp(form, "RIFF", 4) == 0 && std::memcmp(form + 8, "DLS ", 4) == 0)
    return dlsStructureFault(path);
  return soundFontStructureFault(path, silent);
}

}  // namespace platform::audio
