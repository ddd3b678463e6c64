/*
 * Loads audio files into memory, writes buffers back out, and cuts a time range from a file with
 * optional fades. Both forms of extract rest on the same steps: read the whole file, cut and fade
 * the buffer, write a CAF file. The form with a completion handler aims that work at a temporary
 * file and lets FormatConverter turn it into the final format. Reading moves the source file's
 * frame position, so a file should not be read elsewhere during these calls.
 */
#include "VoradEri/AudioFiles/AVAudioFileUtilities.h"

#include <algorithm>
#include <cctype>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/AudioFiles/OutputFiles.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/foundation/URLPath.h"

namespace VoradEri {

using platform::audio::AudioError;
using platform::audio::AVAudioFile;
using platform::audio::AVAudioPCMBuffer;
using platform::foundation::URLPath;

namespace {

std::string sameFileMessage(const std::string& output, const std::string& source) {
  return "The cut's output \"" + output + "\" is the file being cut, \"" + source +
         "\". Choose another URL for the output.";
}

}  // namespace

double duration(const AVAudioFile& file) {
  // The length counts frames, so 88200 frames at 44100 Hz give 2.0 seconds. A rate of 0 yields 0
  // instead of a division by zero.
  const double rate = file.fileFormat()->sampleRate();
  return rate > 0 ? static_cast<double>(file.length()) / rate : 0.0;
}

PCMBuffer toAVAudioPCMBuffer(AVAudioFile& file) {
  const auto& format = file.processingFormat();
  // A buffer counts frames in 32 bits, and the cast below would wrap silently: 2^32 + 10 frames
  // would become a buffer of 10. The limit is about 27 hours at 44100 Hz.
  if (file.length() > static_cast<int64_t>(UINT32_MAX)) return nullptr;
  auto buffer = AVAudioPCMBuffer::make(format, static_cast<uint32_t>(file.length()));
  if (!buffer) return nullptr;
  // Reading starts at the current position, so an earlier partial read would otherwise cut off the
  // beginning. The old position is not restored afterwards.
  file.setFramePosition(0);
  if (auto error = file.read(*buffer)) {
    Log(OSLog::fileHandling(), OSLogType::error, "toAVAudioPCMBuffer()",
        "Cannot read into buffer " + error->localizedDescription);
    return nullptr;
  }
  Log(OSLog::general(), OSLogType::info, "toAVAudioPCMBuffer()", "Created buffer with format",
      format->description());
  return buffer;
}

std::optional<Peak> peak(AVAudioFile& file) {
  auto buffer = toAVAudioPCMBuffer(file);
  if (!buffer) return std::nullopt;
  return peak(*buffer);
}

std::optional<FloatChannelData> toFloatChannelData(AVAudioFile& file) {
  auto buffer = toAVAudioPCMBuffer(file);
  if (!buffer) return std::nullopt;
  return toFloatChannelData(*buffer);
}

AudioFile makeAudioFile(const std::string& url, const AVAudioPCMBuffer& buffer) {
  auto file = AVAudioFile::forWriting(url, buffer.format()->settings());
  file->setFramePosition(0);
  if (auto error = file->write(buffer)) {
    Log(OSLog::general(), OSLogType::error, "init(url:fromBuffer:)", error->localizedDescription);
    // A half-written file would pass for a good one.
    file.reset();
    // The file object is let go first, so the removal does not meet a file this function still
    // holds open.
    outputfiles::removeFile(url);
    throw *error;
  }
  return file;
}

AudioFile extract(AVAudioFile& file, const std::string& url, double startTime, double endTime,
                  double fadeInTime, double fadeOutTime) {
  const char* function = "extract(to:from:to:fadeInTime:fadeOutTime:)";
  // The whole file is loaded even for a short cut. An hour of stereo 32-bit float audio at 44100
  // Hz takes about 1.27 GB.
  auto whole = toAVAudioPCMBuffer(file);
  if (!whole) {
    Log(OSLog::general(), OSLogType::error, function, "Error reading into input buffer");
    return nullptr;
  }
  auto edited = extract(*whole, startTime, endTime);
  if (!edited) {
    Log(OSLog::general(), OSLogType::error, function, "Failed to create edited buffer");
    return nullptr;
  }
  if (fadeInTime != 0 || fadeOutTime != 0) {
    // When fade returns null, the cut goes on without fades.
    if (auto faded = fade(edited, fadeInTime, fadeOutTime, false)) edited = faded;
  }
  std::string target = url;
  std::string extension = URLPath::pathExtension(url);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The lowered extension serves only this comparison: "take.CAF" keeps its name, while "take.wav"
  // becomes "take.caf". The returned file can therefore lie at another URL than the one passed in.
  if (extension != "caf")
    target = URLPath::appendingPathExtension(URLPath::deletingPathExtension(url), "caf");
  // Writing there would replace the audio being cut, and a failed write
  // would remove it.
  if (outputfiles::isSameFile(file.url(), target)) {
    Log(OSLog::general(), OSLogType::error, function, sameFileMessage(target, file.url()));
    return nullptr;
  }
  try {
    return makeAudioFile(target, *edited);
  } catch (const AudioError&) {
    Log(OSLog::general(), OSLogType::error, function, "Failed to write new file at", target);
    return nullptr;
  }
}

void extract(AVAudioFile& file, const std::string& url, double startTime, double endTime,
             double fadeInTime, double fadeOutTime, std::optional<FormatConverter::Options> options,
             FormatConverter::CompletionHandler completionHandler) {
  const auto chosen = options ? *options : FormatConverter::Options(file);
  // A format in the options wins over the URL's extension: "/out/take.wav" with format "m4a" ends
  // up as "/out/take.m4a".
  const std::string format = chosen.format.value_or(URLPath::pathExtension(url));
  const std::string directory = URLPath::deletingLastPathComponent(url);
  const std::string baseName = URLPath::deletingPathExtension(URLPath::lastPathComponent(url));
  const std::string final =
      URLPath::appendingPathExtension(URLPath::appendingPathComponent(directory, baseName), format);
  // The converter would erase the final file before writing the cut there:
  // it must not be the file being cut.
  if (outputfiles::isSameFile(file.url(), final)) {
    // Failures found before the conversion starts reach the handler on the calling thread, before
    // this function returns.
    if (completionHandler) completionHandler(createError(sameFileMessage(final, file.url()), 1));
    return;
  }
  // The cut goes to a new file of our own beside the target, never to one
  // that exists: a fixed name could be the file being cut or another of the
  // user's, which the removal at the end would delete.
  const auto made = outputfiles::createUniqueFile(url, baseName, "_temp", "caf");
  if (!made) {
    if (completionHandler) completionHandler(createError("Failed to create new file", 1));
    return;
  }
  // The "caf" extension matters: the other extract would swap any different one and write to a
  // path that is not checked or removed here.
  const std::string temporary = *made;

  // The returned file is dropped as soon as the condition is evaluated, so it is not held here
  // while the converter reads the path.
  if (!extract(file, temporary, startTime, endTime, fadeInTime, fadeOutTime)) {
    outputfiles::removeFile(temporary);
    if (completionHandler) completionHandler(createError("Failed to create new file", 1));
    return;
  }
  if (!outputfiles::isReadableFile(temporary)) {
    outputfiles::removeFile(temporary);
    if (completionHandler) completionHandler(createError("File wasn't created correctly", 1));
    return;
  }
  auto converter = FormatConverter::create(temporary, final, chosen);
  // The handler and the path are captured by copy, so the callback does not depend on this
  // function's locals.
  converter->start([completionHandler,
                    temporary](const std::optional<FormatConverter::Error>& error) {
    const char* function = "extract(to:from:to:fadeInTime:fadeOutTime:options:completionHandler:)";
    if (error) Log(OSLog::general(), OSLogType::error, function, "Done, error", *error);
    // Runs before the removal below, so the temporary file still exists while the handler is at
    // work.
    if (completionHandler) completionHandler(error);
    // A result that tests true means the removal failed. That is only logged; the handler has
    // already had its answer.
    if (outputfiles::removeFile(temporary))
      Log(OSLog::general(), OSLogType::error, function, "Unable to remove temp file at", temporary);
  });
}

platform::foundation::NSError createError(const std::string& message, int64_t code) {
  return {"io.voraderi.FormatConverter.error",
          code,
          {{platform::foundation::NSLocalizedDescriptionKey, message}}};
}

}  // namespace VoradEri
