#pragma once
// Buffers and small audio files made from sample arrays, for the audio-file
// and buffer tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "platform/audio/files/AVAudioFile.h"

namespace audiotest {

using Channels = std::vector<std::vector<float>>;

// A standard (float, deinterleaved) buffer holding `channels`, capacity at
// least their length.
inline VoradEri::PCMBuffer makeBuffer(const Channels& channels, double rate = 44100,
                                      uint32_t capacity = 0) {
  const auto frames = static_cast<uint32_t>(channels.at(0).size());
  auto buffer = platform::audio::AVAudioPCMBuffer::make(
      platform::audio::AVAudioFormat::standardFormat(rate, static_cast<uint32_t>(channels.size())),
      std::max(frames, capacity));
  for (size_t c = 0; c < channels.size(); ++c)
    for (uint32_t f = 0; f < frames; ++f) buffer->floatChannelData()[c][f] = channels[c][f];
  buffer->setFrameLength(frames);
  return buffer;
}

inline Channels samplesOf(const platform::audio::AVAudioPCMBuffer& buffer) {
  Channels result(buffer.format()->channelCount());
  for (size_t c = 0; c < result.size(); ++c)
    result[c].assign(buffer.floatChannelData()[c],
                     buffer.floatChannelData()[c] + buffer.frameLength());
  return result;
}

// A ramp that stays exact at 16 bits: value i is (i % 200 − 100) / 128.
inline std::vector<float> ramp(size_t frames, int offset = 0) {
  std::vector<float> values(frames);
  for (size_t i = 0; i < frames; ++i)
    values[i] = static_cast<float>((static_cast<int>(i) + offset) % 200 - 100) / 128.0f;
  return values;
}

// Writes `channels` to a new file at `path` (its extension picks the type)
// with the given bit depth (0: 32-bit float).
inline void writeFile(const std::string& path, const Channels& channels, double rate = 44100,
                      int bits = 16) {
  using namespace platform::audio;
  AudioSettings settings{{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
                         {AVSampleRateKey, rate},
                         {AVNumberOfChannelsKey, static_cast<int64_t>(channels.size())},
                         {AVLinearPCMBitDepthKey, int64_t{bits == 0 ? 32 : bits}},
                         {AVLinearPCMIsFloatKey, bits == 0}};
  auto file = AVAudioFile::forWriting(path, settings);
  if (auto error = file->write(*makeBuffer(channels, rate))) throw *error;
}

// The whole contents of a file ("" when it cannot be read).
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names of the entries of a folder: what a conversion left behind.
inline std::set<std::string> fileNames(const std::filesystem::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found.insert(entry.path().filename().string());
  return found;
}

}  // namespace audiotest
