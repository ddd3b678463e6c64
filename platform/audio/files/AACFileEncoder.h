#pragma once
// An MPEG-4 audio file ("m4a") of AAC at a constant bit rate, encoded by
// libavcodec and written by libavformat's MPEG-4 muxer. Used by one thread at
// a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

class AACFileEncoder {
 public:
  // Creates the file at a real path; nullptr, with the reason in `error`, when
  // the rate, channels or bit rate are refused or the file cannot be made.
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
  struct State;
  explicit AACFileEncoder(std::unique_ptr<State> state);
  bool encodeFrame(bool last);
  bool drainPackets();

  std::unique_ptr<State> state_;
  std::vector<double> pending_;
};

}  // namespace platform::audio
