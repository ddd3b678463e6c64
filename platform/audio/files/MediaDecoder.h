#pragma once
// The first audio stream of any media file ffmpeg opens (MPEG-4 audio, AAC,
// MP3, movies...), decoded and handed out as interleaved doubles at the
// stream's own rate and channel count. The engine behind the audio-file and
// asset stand-ins for what libsndfile does not read. The decoding runs in
// the media module (MediaModule.h), loaded on first use: without it nothing
// opens. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace platform::audio {

namespace media {
class Decoder;
}

class MediaDecoder {
 public:
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  // Opens the file at a real path; nullptr when it is no media file, has no
  // audio stream that decodes, or the media module cannot be loaded.
  static std::unique_ptr<MediaDecoder> open(const std::string& path);

  // The stream as stored: its codec's format identifier, rate, channels and,
  // for linear PCM, its depth.
  const AudioStreamBasicDescription& format() const { return format_; }

  // Up to `frames` next frames into `interleaved`; 0 at the end, none when
  // the data cannot be decoded.
  std::optional<int64_t> read(double* interleaved, int64_t frames);

 private:
  explicit MediaDecoder(std::unique_ptr<media::Decoder> decoder);

  std::unique_ptr<media::Decoder> decoder_;
  AudioStreamBasicDescription format_{};
};

// The media type and stored format of every stream of a media file, in file
// order ("soun" for audio, "vide" for video, "" for others); empty when the
// file cannot be opened.
struct MediaStreamInfo {
  std::string mediaType;
  std::optional<AudioStreamBasicDescription> audioFormat;
};
std::vector<MediaStreamInfo> mediaStreams(const std::string& path);

}  // namespace platform::audio
