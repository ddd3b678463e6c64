// Audio files through the audio-file stand-in (WAV, AIFF, CAF and whatever
// else it opens): the header, then every frame read through a PCM buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::audio;
  static const std::string path = "/tmp/fuzz-audio-file-" + std::to_string(getpid());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    auto file = AVAudioFile::forReading(path);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 4096);
    // A header may claim far more frames than the bytes hold; reading stops
    // at the first short or failed read.
    for (int reads = 0; buffer && reads < 256; ++reads)
      if (file->read(*buffer) || buffer->frameLength() == 0) break;
  } catch (const AudioError&) {
  }
  return 0;
}
