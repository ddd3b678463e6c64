#pragma once
// An MPEG-4 audio file ("m4a") of AAC at a constant bit rate, encoded by
// ffmpeg in the media module (MediaModule.h), loaded on first use. Used by one
// thread at a time.

#include <cstdint>
#include <memory>
#include <string>

namespace platform::audio {

namespace media {
class Encoder;
}

class AACFileEncoder {
 public:
  // Creates the file at a real path; nullptr, with the reason in `error`, when
  // the rate, channels or bit rate are refused, the file cannot be made or
  // the media module cannot be loaded.
  static std::unique_ptr<AACFileEncoder> create(const std::string& path, double sampleRate,
                                                uint32_t channels, int64_t bitRate,
                                                std::string* error);
  ~AACFileEncoder();
  AACFileEncoder(const AACFileEncoder&) = delete;
  AACFileEncoder& operator=(const AACFileEncoder&) = delete;

  // Encodes interleaved doubles at the file's rate and channel count.
  bool write(const double* interleaved, int64_t frames);
  // Encodes what is left and completes the file.
  bool finish();

 private:
  explicit AACFileEncoder(std::unique_ptr<media::Encoder> encoder);
  std::unique_ptr<media::Encoder> encoder_;
};

}  // namespace platform::audio
