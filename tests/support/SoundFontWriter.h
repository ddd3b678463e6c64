#pragma once
// Builds a small, valid SoundFont 2 in memory: one looped sample per
// instrument zone, each zone with its key range and root key, one
// instrument per preset, presets at the bank and program asked for. What
// the sampler's SoundFont tests and the SoundFont fuzz target's seed use.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace testsupport {

struct SoundFontZone {
  uint8_t minKey = 0, maxKey = 127;
  uint8_t rootKey = 69;
  // One sine cycle every `period` samples at `sampleRate`, looped.
  uint32_t period = 100;
  uint32_t sampleRate = 44000;
};

struct SoundFontPreset {
  uint16_t bank = 0;
  uint16_t program = 0;
  std::vector<SoundFontZone> zones;
};

class SoundFontWriter {
 public:
  static std::string build(const std::vector<SoundFontPreset>& presets) {
    std::string smpl, phdr, pbag, pgen, inst, ibag, igen, shdr;
    uint16_t pbagIndex = 0, pgenIndex = 0, ibagIndex = 0, igenIndex = 0;
    uint32_t sampleStart = 0;
    uint16_t sampleIndex = 0;
    for (size_t p = 0; p < presets.size(); ++p) {
      const auto& preset = presets[p];
      phdr += name("preset" + std::to_string(p)) + u16(preset.program) + u16(preset.bank) +
              u16(pbagIndex) + u32(0) + u32(0) + u32(0);
      pbag += u16(pgenIndex) + u16(0);
      ++pbagIndex;
      pgen += u16(41) + u16(static_cast<uint16_t>(p));  // instrument
      ++pgenIndex;
      inst += name("inst" + std::to_string(p)) + u16(ibagIndex);
      for (const auto& zone : preset.zones) {
        ibag += u16(igenIndex) + u16(0);
        ++ibagIndex;
        igen += u16(43) + std::string{static_cast<char>(zone.minKey), static_cast<char>(zone.maxKey)};
        igen += u16(58) + u16(zone.rootKey);  // overriding root key
        igen += u16(54) + u16(1);             // loop continuously
        igen += u16(53) + u16(sampleIndex);   // sample, last
        igenIndex += 4;
        const uint32_t length = zone.period * 20;
        for (uint32_t i = 0; i < length; ++i) {
          const double value = 0.5 * std::sin(2 * std::numbers::pi * i / zone.period);
          smpl += u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767))));
        }
        smpl += std::string(46 * 2, '\0');
        shdr += name("sample" + std::to_string(sampleIndex)) + u32(sampleStart) +
                u32(sampleStart + length) + u32(sampleStart) + u32(sampleStart + length) +
                u32(zone.sampleRate) + std::string{static_cast<char>(zone.rootKey), 0} + u16(0) +
                u16(1);
        sampleStart += length + 46;
        ++sampleIndex;
      }
    }
    phdr += name("EOP") + u16(0) + u16(0) + u16(pbagIndex) + u32(0) + u32(0) + u32(0);
    pbag += u16(pgenIndex) + u16(0);
    pgen += u32(0);
    inst += name("EOI") + u16(ibagIndex);
    ibag += u16(igenIndex) + u16(0);
    igen += u32(0);
    shdr += name("EOS") + std::string(46 - 20, '\0');
    const std::string info = list("INFO", chunk("ifil", u16(2) + u16(1)) +
                                              chunk("isng", std::string("EMU8000\0", 8)) +
                                              chunk("INAM", std::string("Test\0\0", 6)));
    const std::string sdta = list("sdta", chunk("smpl", smpl));
    const std::string pdta =
        list("pdta", chunk("phdr", phdr) + chunk("pbag", pbag) +
                         chunk("pmod", std::string(10, '\0')) + chunk("pgen", pgen) +
                         chunk("inst", inst) + chunk("ibag", ibag) +
                         chunk("imod", std::string(10, '\0')) + chunk("igen", igen) +
                         chunk("shdr", shdr));
    return chunk("RIFF", "sfbk" + info + sdta + pdta);
  }

 private:
  static std::string u16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  }
  static std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
  static std::string name(const std::string& text) {
    std::string padded = text.substr(0, 19);
    padded.resize(20, '\0');
    return padded;
  }
  static std::string chunk(const std::string& id, const std::string& body) {
    std::string data = id + u32(static_cast<uint32_t>(body.size())) + body;
    if (body.size() % 2) data += '\0';
    return data;
  }
  static std::string list(const std::string& type, const std::string& body) {
    return chunk("LIST", type + body);
  }
};

}  // namespace testsupport
