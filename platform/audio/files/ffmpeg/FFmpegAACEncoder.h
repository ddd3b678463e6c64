#pragma once
// The module's AAC encoder: libavcodec's AAC at a constant bit rate, written
// by libavformat's MPEG-4 audio ("ipod") muxer.

#include "platform/audio/files/MediaCodecs.h"

namespace platform::audio::media {

// nullptr, with a static reason in `*reason`, when refused.
Encoder* createFFmpegAACFile(const char* path, double sampleRate, uint32_t channels,
                             int64_t bitRate, const char** reason);

}  // namespace platform::audio::media
