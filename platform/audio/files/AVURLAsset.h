#pragma once
// Stand-in for AVURLAsset and its tracks: the streams of a media file at a
// location, each with its media type and, for audio, its stored formats
// (CMAudioFormatDescription stands as the AudioStreamBasicDescription it
// describes). Tracks are read from the file on first use. Read from any one
// thread at a time.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace platform::audio {

inline constexpr const char* AVMediaTypeAudio = "soun";
inline constexpr const char* AVMediaTypeVideo = "vide";

struct AVAssetTrack {
  int trackID = 0;
  std::string mediaType;
  std::vector<AudioStreamBasicDescription> formatDescriptions;
};

class AVURLAsset {
 public:
  // assetWithURL:. Never fails; a location that holds no media has no tracks.
  static std::shared_ptr<AVURLAsset> assetWithURL(const std::string& url);

  const std::string& url() const { return url_; }
  std::vector<std::shared_ptr<const AVAssetTrack>> tracks() const;
  std::vector<std::shared_ptr<const AVAssetTrack>> tracksWithMediaType(
      const std::string& type) const;

 private:
  explicit AVURLAsset(std::string url) : url_(std::move(url)) {}
  std::string url_;
  mutable std::once_flag loaded_;
  mutable std::vector<std::shared_ptr<const AVAssetTrack>> tracks_;
};

}  // namespace platform::audio
