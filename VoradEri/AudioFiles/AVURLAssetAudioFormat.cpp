#include "VoradEri/AudioFiles/AVURLAssetAudioFormat.h"

#include "platform/audio/files/AVAudioFile.h"

namespace VoradEri {

using namespace platform::audio;

std::shared_ptr<const AVAudioFormat> audioFormat(const AVURLAsset& asset) {
  try {
    return AVAudioFile::forReading(asset.url())->fileFormat();
  } catch (const AudioError&) {
    // Not an audio file: the tracks may still describe audio.
  }
  for (const auto& track : asset.tracksWithMediaType(AVMediaTypeAudio))
    for (const auto& description : track->formatDescriptions)
      if (auto format = AVAudioFormat::withStreamDescription(description)) return format;
  return nullptr;
}

}  // namespace VoradEri
