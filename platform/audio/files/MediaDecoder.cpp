/*
 * Wraps one file's decoder from the codec table and lists the streams of a file. Both entry points
 * ask mediaCodecs() first and come back empty when it gives null, so a caller can't tell a missing
 * module from an unreadable file here. open() passes the decoder to the private constructor, which
 * takes its format once, and read() turns a negative count into no value.
 */
#include "platform/audio/files/MediaDecoder.h"

#include "platform/audio/files/MediaModule.h"

#include <cstring>

namespace platform::audio {

MediaDecoder::MediaDecoder(std::unique_ptr<media::Decoder> decoder)
    : decoder_(std::move(decoder)), format_(decoder_->format()) {}

MediaDecoder::~MediaDecoder() = default;

std::unique_ptr<MediaDecoder> MediaDecoder::open(const std::string& path) {
  const media::Codecs* codecs = mediaCodecs();
  if (!codecs) return nullptr;
  std::unique_ptr<media::Decoder> decoder(codecs->openDecoder(path.c_str()));
  if (!decoder) return nullptr;
  return std::unique_ptr<MediaDecoder>(new MediaDecoder(std::move(decoder)));
}

std::optional<int64_t> MediaDecoder::read(double* interleaved, int64_t frames) {
  const int64_t got = decoder_->read(interleaved, frames);
  if (got < 0) return std::nullopt;
  return got;
}

std::vector<MediaStreamInfo> mediaStreams(const std::string& path) {
  std::vector<MediaStreamInfo> streams;
  const media::Codecs* codecs = mediaCodecs();
  if (!codecs) return streams;
  std::vector<media::StreamInfo> found(4);
  int count = codecs->streams(path.c_str(), found.data(), static_cast<int>(found.size()));
  // Four entries are tried first; a count of 6 grows the vector and asks again.
  if (count > static_cast<int>(found.size())) {
    found.resize(static_cast<size_t>(count));
    count = codecs->streams(path.c_str(), found.data(), count);
  }
  for (int i = 0; i < count && i < static_cast<int>(found.size()); ++i) {
    MediaStreamInfo info;
    info.mediaType.assign(found[i].mediaType, strnlen(found[i].mediaType, 4));
    if (found[i].hasAudioFormat) info.audioFormat = found[i].audioFormat;
    streams.push_back(info);
  }
  return streams;
}

}  // namespace platform::audio
