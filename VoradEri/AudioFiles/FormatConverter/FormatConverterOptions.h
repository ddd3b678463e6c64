#pragma once
// What a FormatConverter produces (`FormatConverter.Options`): a plain value.
// Fields left none follow the input file.

#include <cstdint>
#include <optional>
#include <string>

#include "VoradEri/AudioFiles/FormatConverter/BitDepthRule.h"
#include "platform/audio/files/AVAudioFile.h"

namespace VoradEri {

class FormatConverterOptions {
 public:
  // Every field at its default.
  FormatConverterOptions() = default;
  FormatConverterOptions(std::optional<std::string> format, std::optional<double> sampleRate,
                         std::optional<uint32_t> bitDepth, std::optional<uint32_t> channels);
  // The file's own path extension (as written), rate, bit depth and channel
  // count of its stored format.
  explicit FormatConverterOptions(const platform::audio::AVAudioFile& audioFile);
  // As above for the file at `url`; none when it cannot be opened.
  static std::optional<FormatConverterOptions> fromURL(const std::string& url);

  // The output's type as a lower-case extension: "wav", "aif", "caf", "m4a".
  std::optional<std::string> format;
  std::optional<double> sampleRate;
  std::optional<uint32_t> bitDepth;
  BitDepthRule bitDepthRule = BitDepthRule::lessThanOrEqual;
  std::optional<uint32_t> channels;
  // Interleaving of linear-PCM output of the asset-writer road.
  std::optional<bool> isInterleaved;
  // Whether `start` may delete an output file that exists already.
  bool eraseFile = true;

  // AAC bit rate in bits per second; every assignment keeps it within
  // 64000...320000 (the initialisers store 128000).
  uint32_t bitRate() const { return bitRate_; }
  void setBitRate(uint32_t bitRate);

  bool operator==(const FormatConverterOptions&) const = default;

 private:
  uint32_t bitRate_ = 128000;
};

}  // namespace VoradEri
