#include "platform/audio/files/AACFileEncoder.h"

#include "platform/audio/files/MediaModule.h"

namespace platform::audio {

AACFileEncoder::AACFileEncoder(std::unique_ptr<media::Encoder> encoder)
    : encoder_(std::move(encoder)) {}
AACFileEncoder::~AACFileEncoder() = default;

std::unique_ptr<AACFileEncoder> AACFileEncoder::create(const std::string& path, double sampleRate,
                                                       uint32_t channels, int64_t bitRate,
                                                       std::string* error) {
  const media::Codecs* codecs = mediaCodecs();
  if (!codecs) {
    if (error) *error = "No AAC encoder.";
    return nullptr;
  }
  const char* reason = nullptr;
  std::unique_ptr<media::Encoder> encoder(
      codecs->createAACFile(path.c_str(), sampleRate, channels, bitRate, &reason));
  if (!encoder) {
    if (error) *error = reason ? reason : "No AAC encoder.";
    return nullptr;
  }
  return std::unique_ptr<AACFileEncoder>(new AACFileEncoder(std::move(encoder)));
}

bool AACFileEncoder::write(const double* interleaved, int64_t frames) {
  return frames >= 0 && encoder_->write(interleaved, frames);
}

bool AACFileEncoder::finish() {
  return encoder_->finish();
}

}  // namespace platform::audio
