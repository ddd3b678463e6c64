// Audio files through the audio-file stand-in (WAV, AIFF, CAF and whatever
// else it opens): the header, then every frame read through a PCM buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::audio;
  const std::string path = fuzzing::writeScratchFile("audio-file", data, size);
  if (path.empty()) return 0;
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
