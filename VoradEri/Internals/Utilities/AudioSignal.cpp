/*
 * Opens a sound file, reads it in one pass into a buffer in the file's processing format, and
 * copies channel 0 into a vector that outlives the buffer. Each failure leaves early with an empty
 * optional.
 */
#include "VoradEri/Internals/Utilities/AudioSignal.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"

namespace VoradEri {

using namespace platform::audio;

std::optional<AudioSignal> loadAudioSignal(const std::string& audioURL) {
  std::shared_ptr<AVAudioFile> file;
  try {
    file = AVAudioFile::forReading(audioURL);
  } catch (const AudioError&) {
    Log(OSLog::general(), OSLogType::error, "loadAudioSignal(audioURL:)",
        "Error in Load Audio Signal: could not read url into audio file");
    return std::nullopt;
  }
  // The processing format is the one asked for: 32-bit float, deinterleaved,
  // at the file's rate and channel count.
  const auto& format = file->processingFormat();
  // Must come before the cast below, which would turn a length of 2^32 frames into 0.
  if (!format || file->length() > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  auto buffer = AVAudioPCMBuffer::make(format, static_cast<uint32_t>(file->length()));
  if (!buffer) return std::nullopt;
  // A truthy result from read means failure.
  if (file->read(*buffer)) {
    Log(OSLog::general(), OSLogType::error, "loadAudioSignal(audioURL:)",
        "Error in Load Audio Signal: could not read audio file into buffer");
    return std::nullopt;
  }
  // Samples of one deinterleaved channel lie side by side, so a pointer range covers them. Its end
  // is the buffer's frameLength, the frames held, rather than its capacity.
  const float* first = buffer->floatChannelData()[0];
  return AudioSignal{std::vector<float>(first, first + buffer->frameLength()),
                     file->fileFormat()->sampleRate(), file->length()};
}

}  // namespace VoradEri
