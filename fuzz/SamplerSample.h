#pragma once
// The one audio file the sampler-preset seeds refer to, at a fixed path so a
// seed written today still finds it: a short sine written by the project's
// own audio-file writer. The preset target and the seed writer both make it.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioSettings.h"

namespace fuzzing {

inline const std::string samplerSamplePath = "/tmp/brindlemoor-fuzz-sample.wav";

// Writes the sample unless it is there; several fuzzers starting at once each
// write their own copy and rename it into place, so none reads a half file.
inline void writeSamplerSample() {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_regular_file(samplerSamplePath, error)) return;
  using namespace platform::audio;
  const std::string scratch = "/tmp/brindlemoor-fuzz-sample-" + std::to_string(getpid()) + ".wav";
  {
    AudioSettings settings{{AVFormatIDKey, int64_t{0x6C70636D}},  // 'lpcm'
                           {AVSampleRateKey, 8000.0},
                           {AVNumberOfChannelsKey, int64_t{1}},
                           {AVLinearPCMBitDepthKey, int64_t{16}},
                           {AVLinearPCMIsFloatKey, false}};
    auto file = AVAudioFile::forWriting(scratch, settings);
    constexpr uint32_t frames = 400;
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), frames);
    buffer->setFrameLength(frames);
    for (uint32_t i = 0; i < frames; ++i)
      buffer->floatChannelData()[0][i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 8000.0));
    file->write(*buffer);
  }
  fs::rename(scratch, samplerSamplePath, error);
}

}  // namespace fuzzing
