/*
 * Works out an asset's tracks the first time they are asked for and answers later calls from the
 * stored list. libsndfile describes a PCM file by itself; anything else goes through mediaStreams,
 * and the type filter runs over the same list.
 */
#include "platform/audio/files/AVURLAsset.h"

#include "platform/audio/files/MediaDecoder.h"
#include "platform/audio/files/SoundFile.h"

namespace platform::audio {

std::shared_ptr<AVURLAsset> AVURLAsset::assetWithURL(const std::string& url) {
  return std::shared_ptr<AVURLAsset>(new AVURLAsset(url));
}

std::vector<std::shared_ptr<const AVAssetTrack>> AVURLAsset::tracks() const {
  std::call_once(loaded_, [this] {
    const std::string path = audioFilePath(url_);
    // A PCM file is one sound track libsndfile describes; only other media
    // need the media module.
    std::vector<MediaStreamInfo> streams;
    if (auto pcm = SoundFile::linearPCMFormat(path))
      streams.push_back({"soun", pcm});
    else
      streams = mediaStreams(path);
    // Ids count from 1 in stream order, so a video stream followed by a sound stream becomes
    // tracks 1 and 2.
    int id = 1;
    for (const auto& stream : streams) {
      auto track = std::make_shared<AVAssetTrack>();
      track->trackID = id++;
      track->mediaType = stream.mediaType;
      if (stream.audioFormat) track->formatDescriptions.push_back(*stream.audioFormat);
      tracks_.push_back(track);
    }
  });
  return tracks_;
}

std::vector<std::shared_ptr<const AVAssetTrack>> AVURLAsset::tracksWithMediaType(
    const std::string& type) const {
  // Type codes are compared as exact strings; no match gives an empty list.
  std::vector<std::shared_ptr<const AVAssetTrack>> matching;
  for (const auto& track : tracks())
    if (track->mediaType == type) matching.push_back(track);
  return matching;
}

}  // namespace platform::audio
