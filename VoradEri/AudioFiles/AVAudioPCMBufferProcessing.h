#pragma once
// Sample processing over 32-bit float PCM buffers: the loudest block, the
// samples as arrays, fades, normalising and reversing. Operations that change
// samples write a new buffer of the source's format and capacity and never
// touch the source; `fade` and `normalize` answer the source itself when there
// is nothing to do. All run on the caller's thread and keep nothing; the
// buffer must not be written by another thread meanwhile.

#include <memory>
#include <optional>

#include "VoradEri/AudioFiles/FloatChannelData.h"
#include "VoradEri/AudioFiles/Peak.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"

namespace VoradEri {

using PCMBuffer = std::shared_ptr<platform::audio::AVAudioPCMBuffer>;

// The loudest block of 512 frames over every channel (ties keep the earlier
// block, then the lower channel). None for an empty buffer or one without
// float samples.
std::optional<Peak> peak(const platform::audio::AVAudioPCMBuffer& buffer);

// `frameLength` samples per channel; none without float samples.
std::optional<FloatChannelData> toFloatChannelData(const platform::audio::AVAudioPCMBuffer& buffer);

// Fades in over the first `inTime` seconds and out over the last `outTime`
// seconds, linearly or exponentially; the gain advances once per frame, the
// same for every channel. Answers `buffer` itself (after an info log) when it
// has no float samples or neither time is above 0; none when the new buffer
// cannot be made or a time gives no frame count (infinite, NaN beside a
// positive time, out of range) or the rate is not positive.
PCMBuffer fade(const PCMBuffer& buffer, double inTime, double outTime, bool linearRamp);

// Scales to a peak amplitude of 1. Answers `buffer` itself when it has no
// float samples, no peak (empty), or a silent or infinite peak that no factor
// can scale; none when the new buffer cannot be made.
PCMBuffer normalize(const PCMBuffer& buffer);

// The frames in reverse order; none when the new buffer cannot be made.
PCMBuffer reverse(const platform::audio::AVAudioPCMBuffer& buffer);

}  // namespace VoradEri
