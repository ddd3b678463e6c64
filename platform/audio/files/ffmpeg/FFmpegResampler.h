#pragma once
// The module's resampler: libswresample between interleaved doubles.

#include "platform/audio/files/MediaCodecs.h"

namespace platform::audio::media {

// nullptr when libswresample refuses the rates or channel counts.
Resampler* makeFFmpegResampler(double inRate, uint32_t inChannels, double outRate,
                               uint32_t outChannels);

}  // namespace platform::audio::media
