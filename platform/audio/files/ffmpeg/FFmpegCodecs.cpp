// The module's entry point: the codecs table the platform library looks up
// after loading it. Nothing may throw past this table (MediaCodecs.h).

#include "platform/audio/files/ffmpeg/FFmpegAACEncoder.h"
#include "platform/audio/files/ffmpeg/FFmpegDecoder.h"
#include "platform/audio/files/ffmpeg/FFmpegResampler.h"

namespace platform::audio::media {

namespace {

class FFmpegCodecs final : public Codecs {
 public:
  Decoder* openDecoder(const char* path) const noexcept override try {
    return openFFmpegDecoder(path);
  } catch (...) {
    return nullptr;
  }

  int streams(const char* path, StreamInfo* out, int capacity) const noexcept override try {
    return ffmpegStreams(path, out, capacity);
  } catch (...) {
    return -1;
  }

  Encoder* createAACFile(const char* path, double sampleRate, uint32_t channels, int64_t bitRate,
                         const char** reason) const noexcept override try {
    return createFFmpegAACFile(path, sampleRate, channels, bitRate, reason);
  } catch (...) {
    if (reason) *reason = "The encoder could not be made.";
    return nullptr;
  }

  Resampler* makeResampler(double inRate, uint32_t inChannels, double outRate,
                           uint32_t outChannels) const noexcept override try {
    return makeFFmpegResampler(inRate, inChannels, outRate, outChannels);
  } catch (...) {
    return nullptr;
  }
};

const FFmpegCodecs codecs{};

}  // namespace

}  // namespace platform::audio::media

// Of the very type the loader calls it by (`const void* (uint32_t)`); the
// answer is the interface, which the loader casts back.
extern "C" __attribute__((visibility("default"))) const void*
voraderi_media_codecs(uint32_t interfaceVersion) {
  if (interfaceVersion != platform::audio::media::kInterfaceVersion) return nullptr;
  return static_cast<const platform::audio::media::Codecs*>(&platform::audio::media::codecs);
}
