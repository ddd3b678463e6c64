#pragma once
// Builds a small, valid DLS (Downloadable Sounds level 1) bank in memory:
// one looped 16-bit sine wave per region, each region with its key range and
// unity note, instruments at the bank and program asked for. What the
// sampler's DLS tests and the bank fuzz target's seeds use; `brokenBanks`
// are the broken ones the loader must refuse.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RiffBytes.h"

namespace testsupport {

struct DLSRegion {
  uint8_t minKey = 0, maxKey = 127;
  uint8_t unityNote = 69;
  // One sine cycle every `period` samples at `sampleRate`, looped.
  uint32_t period = 100;
  uint32_t sampleRate = 44000;
};

struct DLSInstrument {
  uint8_t bankMSB = 0, bankLSB = 0;
  bool drums = false;
  uint8_t program = 0;
  std::vector<DLSRegion> regions;
};

class DLSWriter : RiffBytes {
 public:
  static std::string build(const std::vector<DLSInstrument>& instruments) {
    std::string lins, pool, cues;
    uint32_t wave = 0;
    for (const auto& instrument : instruments) {
      std::string regions;
      for (const auto& region : instrument.regions) {
        const uint32_t length = region.period * 20;
        regions += list("rgn ", chunk("rgnh", u16(region.minKey) + u16(region.maxKey) + u16(0) +
                                                  u16(127) + u16(0) + u16(0)) +
                                    sampleChunk(region.unityNote, length) +
                                    chunk("wlnk", u16(0) + u16(0) + u32(1) + u32(wave)));
        std::string data;
        for (uint32_t i = 0; i < length; ++i) {
          const double value = 0.5 * std::sin(2 * std::numbers::pi * i / region.period);
          data += u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767))));
        }
        // Offsets count from the first byte after the pool's list type.
        cues += u32(static_cast<uint32_t>(pool.size()));
        pool += list("wave", chunk("fmt ", u16(1) + u16(1) + u32(region.sampleRate) +
                                               u32(region.sampleRate * 2) + u16(2) + u16(16)) +
                                 chunk("data", data));
        ++wave;
      }
      const uint32_t bank = uint32_t{instrument.bankLSB} | uint32_t{instrument.bankMSB} << 8 |
                            (instrument.drums ? 0x80000000u : 0u);
      lins += list("ins ", chunk("insh", u32(static_cast<uint32_t>(instrument.regions.size())) +
                                             u32(bank) + u32(instrument.program)) +
                               list("lrgn", regions));
    }
    return chunk("RIFF", "DLS " + chunk("colh", u32(static_cast<uint32_t>(instruments.size()))) +
                             chunk("vers", u32(0x00010000) + u32(0)) + list("lins", lins) +
                             chunk("ptbl", u32(8) + u32(wave) + cues) + list("wvpl", pool));
  }

  // Banks the loader refuses, each with what is wrong with it: a one
  // instrument bank (one region of one looped 400 Hz sine at note 69)
  // broken one way.
  static std::vector<std::pair<std::string, std::string>> brokenBanks() {
    const std::string good = build({{0, 0, false, 0, {{0, 127, 69, 20, 8000}}}});
    // The body of a chunk.
    auto at = [&](const char* id) { return good.find(id) + 8; };
    return {
        {"cut short", good.substr(0, good.size() - 100)},
        {"RIFF size past the file", patched(good, 4, u32(0x7fffffff))},
        {"no wave pool", patched(good, good.find("wvpl"), "xxxx")},
        {"instrument count not the instruments", patched(good, at("colh"), u32(3))},
        {"region count not the regions", patched(good, at("insh"), u32(2))},
        {"key range upside down", patched(good, at("rgnh"), u16(100) + u16(20))},
        {"wave link past the pool table", patched(good, at("wlnk") + 8, u32(5))},
        {"pool cue names no wave", patched(good, at("ptbl") + 8, u32(3))},
        {"loop outside its wave", patched(good, at("wsmp") + 20 + 12, u32(1u << 20))},
        {"loops past the sample chunk", patched(good, at("wsmp") + 16, u32(100))},
        {"wave not PCM", patched(good, at("fmt "), u16(0x55))},
        {"frame size unlike the format", patched(good, at("fmt ") + 12, u16(3))},
        {"wave rate too low for the reader", patched(good, at("fmt ") + 4, u32(64))},
    };
  }

 private:
  // The region's sample: its unity note, one forward loop over the whole wave.
  static std::string sampleChunk(uint8_t unityNote, uint32_t length) {
    return chunk("wsmp", u32(20) + u16(unityNote) + u16(0) + u32(0) + u32(0) + u32(1) + u32(16) +
                             u32(0) + u32(0) + u32(length));
  }
};

}  // namespace testsupport
