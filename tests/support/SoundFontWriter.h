#pragma once
// Builds a small, valid SoundFont 2 in memory: one looped sample per
// instrument zone, each zone with its key range and root key (and any
// further generators and modulators given), one instrument per preset,
// presets at the bank and program asked for. What the sampler's SoundFont
// tests and the SoundFont fuzz target's seeds use; `brokenBanks` are the
// broken ones the loader must refuse.

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RiffBytes.h"

namespace testsupport {

struct SoundFontZone {
  uint8_t minKey = 0, maxKey = 127;
  uint8_t rootKey = 69;
  // One sine cycle every `period` samples at `sampleRate`, looped.
  uint32_t period = 100;
  uint32_t sampleRate = 44000;
  // (generator, amount), after the key range, root key and loop mode.
  std::vector<std::pair<uint16_t, int16_t>> generators = {};
  // Source, destination, amount, amount source, transform.
  std::vector<std::array<uint16_t, 5>> modulators = {};
};

struct SoundFontPreset {
  uint16_t bank = 0;
  uint16_t program = 0;
  std::vector<SoundFontZone> zones;
  // (generator, amount) of the preset's zone, before its instrument.
  std::vector<std::pair<uint16_t, int16_t>> generators = {};
};

class SoundFontWriter : RiffBytes {
 public:
  static std::string build(const std::vector<SoundFontPreset>& presets) {
    std::string smpl, phdr, pbag, pgen, inst, ibag, igen, imod, shdr;
    uint16_t pbagIndex = 0, pgenIndex = 0, ibagIndex = 0, igenIndex = 0, imodIndex = 0;
    uint32_t sampleStart = 0;
    uint16_t sampleIndex = 0;
    for (size_t p = 0; p < presets.size(); ++p) {
      const auto& preset = presets[p];
      phdr += name("preset" + std::to_string(p)) + u16(preset.program) + u16(preset.bank) +
              u16(pbagIndex) + u32(0) + u32(0) + u32(0);
      pbag += u16(pgenIndex) + u16(0);
      ++pbagIndex;
      for (const auto& [generator, amount] : preset.generators)
        pgen += u16(generator) + u16(static_cast<uint16_t>(amount));
      pgen += u16(41) + u16(static_cast<uint16_t>(p));  // instrument
      pgenIndex += static_cast<uint16_t>(preset.generators.size() + 1);
      inst += name("inst" + std::to_string(p)) + u16(ibagIndex);
      for (const auto& zone : preset.zones) {
        ibag += u16(igenIndex) + u16(imodIndex);
        ++ibagIndex;
        igen += u16(43) + std::string{static_cast<char>(zone.minKey), static_cast<char>(zone.maxKey)};
        igen += u16(58) + u16(zone.rootKey);  // overriding root key
        igen += u16(54) + u16(1);             // loop continuously
        for (const auto& [generator, amount] : zone.generators)
          igen += u16(generator) + u16(static_cast<uint16_t>(amount));
        igen += u16(53) + u16(sampleIndex);  // sample, last
        igenIndex += static_cast<uint16_t>(zone.generators.size() + 4);
        for (const auto& modulator : zone.modulators)
          for (uint16_t word : modulator) imod += u16(word);
        imodIndex += static_cast<uint16_t>(zone.modulators.size());
        const uint32_t length = zone.period * 20;
        smpl.reserve(smpl.size() + 2 * (length + 46));
        for (uint32_t i = 0; i < length; ++i) {
          const double value = 0.5 * std::sin(2 * std::numbers::pi * i / zone.period);
          const auto word = static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767)));
          smpl.push_back(static_cast<char>(word & 0xFF));  // little-endian, as u16
          smpl.push_back(static_cast<char>(word >> 8));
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
    ibag += u16(igenIndex) + u16(imodIndex);
    igen += u32(0);
    shdr += name("EOS") + std::string(46 - 20, '\0');
    const std::string info = list("INFO", chunk("ifil", u16(2) + u16(1)) +
                                              chunk("isng", std::string("EMU8000\0", 8)) +
                                              chunk("INAM", std::string("Test\0\0", 6)));
    const std::string sdta = list("sdta", chunk("smpl", smpl));
    const std::string pdta = list(
        "pdta", chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", std::string(10, '\0')) +
                    chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                    chunk("imod", imod + std::string(10, '\0')) + chunk("igen", igen) +
                    chunk("shdr", shdr));
    return chunk("RIFF", "sfbk" + info + sdta + pdta);
  }

  // Banks the loader refuses, each with what is wrong with it: a one-program
  // bank (one zone of one looped 400 Hz sine at note 69) broken one way.
  static std::vector<std::pair<std::string, std::string>> brokenBanks() {
    auto bank = [](SoundFontZone zone, std::vector<std::pair<uint16_t, int16_t>> preset = {}) {
      return build({{0, 0, {zone}, preset}});
    };
    const SoundFontZone zone{0, 127, 69, 20, 8000};
    const std::string good = bank(zone);
    // The body of a chunk.
    auto at = [&](const char* id) { return good.find(id) + 8; };
    auto zoneWith = [&](std::vector<std::pair<uint16_t, int16_t>> generators) {
      SoundFontZone broken = zone;
      broken.generators = generators;
      return bank(broken);
    };
    SoundFontZone upsideDown = zone;
    upsideDown.minKey = 100;
    upsideDown.maxKey = 20;
    SoundFontZone looseLink = zone;
    looseLink.modulators = {{0x0502, 0x8005, 100, 0, 0}};
    const size_t sample = at("shdr");
    return {
        {"cut short", good.substr(0, good.size() - 100)},
        {"RIFF size past the file", patched(good, 4, u32(0x7fffffff))},
        {"version 1", patched(good, at("ifil"), u16(1))},
        {"no sample data", patched(good, at("smpl") - 8, "xxxx")},
        {"tables out of order", patched(good, at("pbag") - 8, "pmod")},
        {"partial phdr record", patched(good, at("phdr") - 4, u16(37))},
        // The terminal preset's bag index past the bag table.
        {"bag index past its table", patched(good, at("phdr") + 38 + 24, u16(9))},
        // The preset's instrument generator names the terminal instrument.
        {"instrument index past its table", patched(good, at("pgen") + 2, u16(1))},
        // The preset's one zone names no instrument: its instrument generator
        // (41) became an undefined one, one byte changed.
        {"preset zone reaching no instrument", patched(good, at("pgen"), u16(42))},
        {"sample index past its table", patched(good, at("igen") + 12 + 2, u16(5))},
        {"sample start past the data", patched(good, sample + 20, u32(1u << 20))},
        {"sample end past the data", patched(good, sample + 24, u32(1u << 20))},
        {"sample loop past the data", patched(good, sample + 28, u32(1u << 20))},
        {"sample in a ROM", patched(good, sample + 44, u16(0x8001))},
        {"sample of no known type", patched(good, sample + 44, u16(3))},
        {"stereo sample without its partner", patched(good, sample + 42, u16(7) + u16(4))},
        {"compressed sample in a version 2 bank", patched(good, sample + 44, u16(0x11))},
        {"key range upside down", bank(upsideDown)},
        {"preset velocity range upside down", bank(zone, {{44, 100 | 20 << 8}})},
        {"root key past 127", zoneWith({{58, 300}})},
        {"unknown sample mode", zoneWith({{54, 77}})},
        {"attenuation below hearing", zoneWith({{48, 32767}})},
        {"preset attenuation below hearing", bank(zone, {{48, 1441}})},
        {"volume envelope delayed for ever", zoneWith({{33, 32767}})},
        {"filter shut", zoneWith({{8, 0}})},
        {"start offset past the data", zoneWith({{4, 32767}})},
        {"end offset before the start", zoneWith({{12, -32768}})},
        {"modulator linked to none of its zone", bank(looseLink)},
    };
  }

 private:
  static std::string name(const std::string& text) {
    std::string padded = text.substr(0, 19);
    padded.resize(20, '\0');
    return padded;
  }
};

}  // namespace testsupport
