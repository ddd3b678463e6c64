#pragma once
// The module's decoder: the first audio stream libavformat finds, decoded by
// libavcodec and converted to interleaved doubles by libswresample.

#include "platform/audio/files/MediaCodecs.h"

namespace platform::audio::media {

// nullptr when the file has no audio stream that decodes.
Decoder* openFFmpegDecoder(const char* path);
// Codecs::streams through libavformat.
int ffmpegStreams(const char* path, StreamInfo* out, int capacity);

}  // namespace platform::audio::media
