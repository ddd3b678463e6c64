#pragma once
// The audio format of an asset (`AVURLAsset.audioFormat`): the stored format
// when the location opens as an audio file, else the first format that the
// asset's audio tracks describe; none when there is none. Caller's thread.

#include <memory>

#include "platform/audio/files/AVURLAsset.h"
#include "platform/audio/format/AVAudioFormat.h"

namespace VoradEri {

std::shared_ptr<const platform::audio::AVAudioFormat> audioFormat(
    const platform::audio::AVURLAsset& asset);

}  // namespace VoradEri
