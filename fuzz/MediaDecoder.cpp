// Compressed audio files through the decoder (MPEG-4 audio, AAC and what
// else ffmpeg opens): probing, the stored format, then every frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "platform/audio/files/MediaDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::audio;
  const std::string path = fuzzing::writeScratchFile("media-file", data, size);
  if (path.empty()) return 0;
  (void)mediaStreams(path);
  auto decoder = MediaDecoder::open(path);
  if (!decoder) return 0;
  const auto channels = decoder->format().mChannelsPerFrame;
  if (channels == 0 || channels > 64) return 0;
  std::vector<double> frames(1024 * channels);
  for (int reads = 0; reads < 256; ++reads) {
    auto got = decoder->read(frames.data(), 1024);
    if (!got || *got == 0) break;
  }
  return 0;
}
