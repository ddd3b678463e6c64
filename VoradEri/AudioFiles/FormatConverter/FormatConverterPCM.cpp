// The linear-PCM road of FormatConverter: the extended-audio-file service
// reads any file it decodes and writes WAVE, AIFF or CAF in the output
// description built from the options.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <vector>

#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"
#include "VoradEri/AudioFiles/OutputFiles.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/URLPath.h"

namespace VoradEri {

namespace audio = platform::audio;
using platform::foundation::URLPath;

namespace {

// A block of the copy loop: large enough that a conversion which only
// reorders bytes costs about what copying the file costs (a read and a
// write per block), small beside the file.
constexpr uint32_t copyBufferBytes = 256 * 1024;

// The file manager's code for an item already at the destination of a copy.
constexpr int64_t fileExistsError = 516;

// Disposes whichever handle is open, on every way out of the road.
struct OpenFiles {
  audio::ExtAudioFileRef input = nullptr;
  audio::ExtAudioFileRef output = nullptr;

  void closeFiles() {
    if (input && audio::ExtAudioFileDispose(input) != audio::noErr)
      Log(OSLog::general(), OSLogType::info, "convertToPCM(completionHandler:)",
          "Error disposing input file, could have a memory leak");
    input = nullptr;
    if (output && audio::ExtAudioFileDispose(output) != audio::noErr)
      Log(OSLog::general(), OSLogType::info, "convertToPCM(completionHandler:)",
          "Error disposing output file, could have a memory leak");
    output = nullptr;
  }
  ~OpenFiles() { closeFiles(); }
};

std::optional<audio::AudioFileTypeID> fileTypeOf(const std::string& format) {
  if (format == "aif") return audio::kAudioFileAIFFType;
  if (format == "wav") return audio::kAudioFileWAVEType;
  if (format == "caf") return audio::kAudioFileCAFType;
  return std::nullopt;
}

}  // namespace

audio::AudioStreamBasicDescription FormatConverter::pcmFormat(
    const Options& options, audio::AudioFileTypeID fileType,
    const audio::AudioStreamBasicDescription& input) {
  const double rate = options.sampleRate.value_or(input.mSampleRate);
  const uint32_t channels = options.channels.value_or(input.mChannelsPerFrame);
  uint32_t bits = options.bitDepth.value_or(input.mBitsPerChannel);
  if (options.bitDepthRule == BitDepthRule::lessThanOrEqual)
    bits = std::min(bits, input.mBitsPerChannel);
  // 64-bit products: an absurd channel count gives a description no file
  // takes (bytes per frame 0) instead of a wrapped small one.
  uint64_t bytesPerFrame = uint64_t{bits} * channels / 8;
  if (bits == 0) {
    bits = 16;
    bytesPerFrame = uint64_t{channels} * 2;
  }
  if (bytesPerFrame > UINT32_MAX) bytesPerFrame = 0;
  uint32_t flags = 12;
  if (fileType == audio::kAudioFileAIFFType)
    flags = 14;
  else if (fileType == audio::kAudioFileWAVEType && bits == 8)
    flags = 8;
  const auto bytes = static_cast<uint32_t>(bytesPerFrame);
  return {rate, audio::kAudioFormatLinearPCM, flags, bytes, 1, bytes, channels, bits, 0};
}

void FormatConverter::convertToPCM(const CompletionHandler& completionHandler) {
  OpenFiles files;
  auto fail = [&](const std::string& message) {
    if (completionHandler) completionHandler(createError(message, 1));
  };
  auto abort = [&](const std::string& message) {
    completionProxy(createError(message, 1), true, completionHandler);
  };

  if (!inputURL) return fail("Input file can't be nil.");
  if (!outputURL) return fail("Output file can't be nil.");
  if (outputIsInput()) return fail(sameFileMessage);
  if (!options || !options->format) return fail("Options can't be nil.");
  const auto fileType = fileTypeOf(*options->format);
  if (!fileType) return fail("Output file must be caf, wav or aif.");

  if (audio::ExtAudioFileOpenURL(*inputURL, &files.input) != audio::noErr || !files.input)
    return fail("Unable to open the input file.");
  audio::AudioStreamBasicDescription inputFormat{};
  uint32_t size = sizeof inputFormat;
  if (audio::ExtAudioFileGetProperty(files.input, audio::kExtAudioFileProperty_FileDataFormat,
                                     &size, &inputFormat) != audio::noErr)
    return fail("Unable to get the input file data format.");

  const auto outputFormat = pcmFormat(*options, *fileType, inputFormat);

  std::string inputExtension = URLPath::pathExtension(*inputURL);
  std::transform(inputExtension.begin(), inputExtension.end(), inputExtension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (inputExtension == *options->format && outputFormat.mSampleRate == inputFormat.mSampleRate &&
      outputFormat.mChannelsPerFrame == inputFormat.mChannelsPerFrame &&
      outputFormat.mBitsPerChannel == inputFormat.mBitsPerChannel) {
    Log(OSLog::general(), OSLogType::info, "convertToPCM(completionHandler:)",
        "No conversion is needed, formats are the same. Copying to", *outputURL);
    std::error_code ec;
    const bool outputWasThere = std::filesystem::exists(
        std::filesystem::symlink_status(outputfiles::onDisk(*outputURL), ec));
    if (auto error = outputfiles::copyItem(*inputURL, *outputURL)) {
      Log(OSLog::general(), OSLogType::info, "convertToPCM(completionHandler:)",
          error->localizedDescription());
      // A copy cut short (a full disk) leaves a file whose header claims the
      // input's whole length: what the copy made goes. An item that stood
      // there before is not the copy's (refused as existing, and kept).
      if (!outputWasThere && error->code != fileExistsError &&
          std::filesystem::exists(
              std::filesystem::symlink_status(outputfiles::onDisk(*outputURL), ec))) {
        if (auto failure = outputfiles::removeFile(*outputURL)) {
          Log(OSLog::general(), OSLogType::error, "convertToPCM(completionHandler:)",
              "The partial copy at " + *outputURL + " could not be removed: " + *failure);
        }
      }
      if (completionHandler) completionHandler(*error);
      return;
    }
    if (completionHandler) completionHandler(std::nullopt);
    return;
  }

  if (audio::ExtAudioFileCreateWithURL(*outputURL, *fileType, outputFormat, nullptr,
                                       audio::kAudioFileFlags_EraseFile,
                                       &files.output) != audio::noErr)
    return abort("Unable to create output file at " + *outputURL + ". " + "dstFormat " +
                 outputFormat.description());
  if (!files.output) return abort("Output file is nil.");

  if (audio::ExtAudioFileSetProperty(files.input, audio::kExtAudioFileProperty_ClientDataFormat,
                                     sizeof outputFormat, &outputFormat) != audio::noErr)
    return abort("Unable to set data format on input file.");
  if (audio::ExtAudioFileSetProperty(files.output, audio::kExtAudioFileProperty_ClientDataFormat,
                                     sizeof outputFormat, &outputFormat) != audio::noErr)
    return abort("Unable to set the output file data format.");

  // Left uninitialised: every byte written out was read in first.
  const std::unique_ptr<uint8_t[]> copyBuffer(new uint8_t[copyBufferBytes]);
  const uint32_t framesPerPass =
      outputFormat.mBytesPerFrame == 0 ? 0 : copyBufferBytes / outputFormat.mBytesPerFrame;
  // A frame wider than the copy buffer would read nothing and pass for an
  // empty input: report it as the read failure it is.
  if (framesPerPass == 0) return abort("Error reading from the input file.");
  audio::AudioBufferList list;
  list.mNumberBuffers = 1;
  while (true) {
    list.mBuffers[0] = {inputFormat.mChannelsPerFrame, copyBufferBytes, copyBuffer.get()};
    uint32_t frames = framesPerPass;
    if (audio::ExtAudioFileRead(files.input, &frames, &list) != audio::noErr)
      return abort("Error reading from the input file.");
    if (frames == 0) break;
    if (audio::ExtAudioFileWrite(files.output, frames, &list) != audio::noErr)
      return abort("Error reading from the output file.");
  }
  files.closeFiles();
  if (completionHandler) completionHandler(std::nullopt);
}

}  // namespace VoradEri
