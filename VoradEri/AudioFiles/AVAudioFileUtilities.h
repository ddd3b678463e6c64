#pragma once
// File-level operations on audio files: duration, the whole file as one
// buffer or as per-channel arrays, its peak, writing a buffer to a new file,
// and cutting a time range into a new file with optional fades, either into a
// Core Audio Format file at once or into any format through the
// FormatConverter with a completion handler.
//
// Everything runs on the caller's thread; a file object is used by one
// thread at a time. Reading a file into a buffer leaves its position at the
// end of what was read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "VoradEri/AudioFiles/FloatChannelData.h"
#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"
#include "VoradEri/AudioFiles/Peak.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/foundation/NSError.h"

namespace VoradEri {

using AudioFile = std::shared_ptr<platform::audio::AVAudioFile>;

// Seconds: the length over the stored format's rate (0 for a rate of 0).
double duration(const platform::audio::AVAudioFile& file);

// The whole file in a new buffer of its processing format; none (read
// failures logged on "fileHandling") when it cannot be read, or when it holds
// 2^32 frames or more, which no buffer holds.
PCMBuffer toAVAudioPCMBuffer(platform::audio::AVAudioFile& file);

// The peak of the whole file; none when it cannot be read.
std::optional<Peak> peak(platform::audio::AVAudioFile& file);

// The whole file as per-channel arrays; none when it cannot be read.
std::optional<FloatChannelData> toFloatChannelData(platform::audio::AVAudioFile& file);

// `AVAudioFile.init(url:fromBuffer:)`: a new file at `url` in the buffer's
// format, holding its frames, open for writing. Throws the platform's
// AudioError when the file cannot be created or written; a file that fails
// part-way is removed rather than left half-written.
AudioFile makeAudioFile(const std::string& url, const platform::audio::AVAudioPCMBuffer& buffer);

// Cuts `startTime`...`endTime` seconds (end 0: to the end), fades it when
// either fade time is not 0, and writes it as a "caf" file: at `url`, or at
// `url` with its extension replaced by "caf" unless it is "caf" in any case.
// Answers the written file, or none with an error logged.
AudioFile extract(platform::audio::AVAudioFile& file, const std::string& url, double startTime,
                  double endTime, double fadeInTime, double fadeOutTime);

// The same cut written to a new, uniquely named "<name>_temp-XXXXXX.caf"
// beside `url` (never an existing file) and converted to the
// options' format (the input file's own when no options are given) at `url`
// with that extension; the temporary file is removed after the handler ran.
// The handler runs on this thread for early failures and for linear-PCM
// targets, otherwise on the thread the converter reports on.
void extract(platform::audio::AVAudioFile& file, const std::string& url, double startTime,
             double endTime, double fadeInTime, double fadeOutTime,
             std::optional<FormatConverter::Options> options,
             FormatConverter::CompletionHandler completionHandler);

// The error of the cut above: domain "io.voraderi.FormatConverter.error",
// the code, and the message as its localized description.
platform::foundation::NSError createError(const std::string& message, int64_t code);

}  // namespace VoradEri
