#pragma once
// Bookkeeping over PCM buffers: copying frames into a buffer's free capacity,
// appending, cutting a time range, prefixes and suffixes, the silence test and
// an MD5 digest of the samples. `copy` and `append` change the receiving
// buffer; every other operation answers a new buffer owned by the caller.
// All run on the caller's thread; a buffer is used by one thread at a time.

#include <memory>
#include <string>

#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"

namespace VoradEri {

// `AVAudioPCMBuffer.init(file:)`: reads the whole file from frame 0 into a new
// buffer of its processing format. None when the buffer cannot be made (also
// for files of 2^32 frames or more); throws the platform's AudioError when
// reading fails. Leaves the file's position at the end of what was read.
PCMBuffer makeBuffer(platform::audio::AVAudioFile& file);
// `AVAudioPCMBuffer.init(url:)`: none when the file cannot be opened (the
// error is dropped); otherwise as above, read failures thrown.
PCMBuffer makeBuffer(const std::string& url);

// Copies frames of `source` from `readOffset` into the free capacity of
// `buffer` (a count of 0 copies as many as the source holds) and raises its
// frame length. Answers the frames copied, 0 (with an info log) when there is
// no free space, the formats differ or nothing is left to copy.
uint32_t copy(platform::audio::AVAudioPCMBuffer& buffer,
              const platform::audio::AVAudioPCMBuffer& source, uint32_t readOffset = 0,
              uint32_t frames = 0);

// Appends `frameCount` frames of `source` from `startingFrame`. Both buffers
// must be float buffers of one format and the range must fit in the source's
// data and in the receiver's free capacity; otherwise nothing is appended and
// the refusal is logged (error level).
void append(platform::audio::AVAudioPCMBuffer& buffer,
            const platform::audio::AVAudioPCMBuffer& source);
void append(platform::audio::AVAudioPCMBuffer& buffer,
            const platform::audio::AVAudioPCMBuffer& source, uint32_t startingFrame,
            uint32_t frameCount);

// The frames from `startTime` to `endTime` seconds (an end of frame 0 means
// the end of the data) in a new buffer of capacity end − start. None, logged,
// for an empty, reversed or unrepresentable range, or when nothing is copied.
PCMBuffer extract(const platform::audio::AVAudioPCMBuffer& buffer, double startTime,
                  double endTime);

// The frames from `startFrame` on; none when it is not below the frame length.
PCMBuffer suffix(const platform::audio::AVAudioPCMBuffer& buffer, uint32_t startFrame);
// A buffer of capacity `frameCount` holding the first frames; none when empty.
PCMBuffer prefix(const platform::audio::AVAudioPCMBuffer& buffer, uint32_t frameCount);

// True when no sample below the frame length differs from 0.0 (and for
// buffers without float samples).
bool isSilent(const platform::audio::AVAudioPCMBuffer& buffer);

// MD5 of every float sample up to the capacity, frame by frame and channel by
// channel, in native byte order; 32 lower-case hex digits.
std::string md5(const platform::audio::AVAudioPCMBuffer& buffer);

}  // namespace VoradEri
