// The roads of FormatConverter that produce or start from compressed audio:
// the asset reader feeds the asset writer, which encodes by the output
// settings built here; a compressed input first becomes a temporary WAVE file.

#include <algorithm>

#include "VoradEri/AudioFiles/AVURLAssetAudioFormat.h"
#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"
#include "VoradEri/AudioFiles/OutputFiles.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/foundation/URLPath.h"

namespace VoradEri {

namespace audio = platform::audio;
using platform::foundation::URLPath;

namespace {

struct OutputKind {
  const char* fileType;
  audio::AudioFormatID formatID;
  bool compressed;
};

OutputKind outputKindOf(const std::string& format) {
  if (format == "m4a") return {audio::AVFileTypeAppleM4A, audio::kAudioFormatMPEG4AAC, true};
  if (format == "aif") return {audio::AVFileTypeAIFF, audio::kAudioFormatLinearPCM, false};
  if (format == "caf")
    return {audio::AVFileTypeCoreAudioFormat, audio::kAudioFormatLinearPCM, false};
  return {audio::AVFileTypeWAVE, audio::kAudioFormatLinearPCM, false};
}

}  // namespace

void FormatConverter::convertPCMToCompressed(const CompletionHandler& completionHandler) {
  const char* function = "convertPCMToCompressed(completionHandler:)";
  auto fail = [&](const std::string& message) {
    if (completionHandler) completionHandler(createError(message, 1));
  };
  auto abort = [&](const std::optional<Error>& error) {
    completionProxy(error, true, completionHandler);
  };
  if (!inputURL) return fail("Input file can't be nil.");
  if (!outputURL) return fail("Output file can't be nil.");
  if (outputIsInput()) return fail(sameFileMessage);
  if (!options || !options->format) return fail("Options can't be nil.");
  const auto& formats = outputFormats();
  if (std::find(formats.begin(), formats.end(), *options->format) == formats.end())
    return fail("The output file format isn't able to be produced by this class.");

  auto asset = audio::AVURLAsset::assetWithURL(*inputURL);
  try {
    reader = audio::AVAssetReader::make(asset);
  } catch (const Error& error) {
    if (completionHandler) completionHandler(error);
    return;
  }
  auto inputFormat = audioFormat(*asset);
  if (!inputFormat) return fail("Unable to read the input file format.");

  const OutputKind kind = outputKindOf(*options->format);
  try {
    writer = audio::AVAssetWriter::make(*outputURL, kind.fileType);
  } catch (const Error& error) {
    if (completionHandler) completionHandler(error);
    return;
  }

  double rate = options->sampleRate.value_or(inputFormat->sampleRate());
  const uint32_t channels = options->channels.value_or(inputFormat->channelCount());
  const auto inputSettings = inputFormat->settings();
  int64_t bitDepth = 16;
  if (options->bitDepth)
    bitDepth = *options->bitDepth;
  else if (auto stored = audio::settingNumber(inputSettings, audio::AVLinearPCMBitDepthKey))
    bitDepth = static_cast<int64_t>(*stored);
  // Only a depth of 32 read from the input means float samples.
  const bool isFloat = !options->bitDepth && bitDepth == 32;
  if (rate == 0) {
    Log(OSLog::general(), OSLogType::info, function,
        "Sample rate can't be 0 - assigning to default format of 48k. inputFormat is",
        inputFormat->description());
    rate = 48000;
  }
  if (kind.compressed) rate = std::min(rate, 48000.0);

  audio::AudioSettings settings{{audio::AVFormatIDKey, static_cast<uint64_t>(kind.formatID)},
                                {audio::AVSampleRateKey, rate},
                                {audio::AVNumberOfChannelsKey, static_cast<uint64_t>(channels)}};
  if (kind.compressed) {
    const uint32_t bitRate = channels == 1 ? options->bitRate() / 2 : options->bitRate();
    settings[audio::AVEncoderBitRateKey] = static_cast<int64_t>(bitRate);
    settings[audio::AVEncoderBitRateStrategyKey] = audio::AVAudioBitRateStrategy_Constant;
  } else {
    settings[audio::AVLinearPCMBitDepthKey] = bitDepth;
    settings[audio::AVLinearPCMIsFloatKey] = isFloat;
    settings[audio::AVLinearPCMIsBigEndianKey] =
        kind.fileType != std::string(audio::AVFileTypeWAVE);
    settings[audio::AVLinearPCMIsNonInterleaved] =
        !options->isInterleaved.value_or(inputFormat->isInterleaved());
  }

  std::optional<audio::AudioStreamBasicDescription> hint;
  if (auto again = audioFormat(*asset)) hint = again->streamDescription();
  auto writerInput = audio::AVAssetWriterInput::make(audio::AVMediaTypeAudio, settings, hint);
  writer->addInput(writerInput);

  auto tracks = asset->tracksWithMediaType(audio::AVMediaTypeAudio);
  if (tracks.empty()) return abort(createError("No audio was found in the input file.", 1));
  auto trackOutput = audio::AVAssetReaderTrackOutput::make(tracks.front());
  if (!reader->canAddOutput(*trackOutput))
    return abort(createError("Unable to add reader output.", 1));
  reader->addOutput(trackOutput);

  if (!writer->startWriting()) {
    auto error = writer->error();
    Log(OSLog::general(), OSLogType::info, function, "Failed to start writing. Error:",
        error ? std::optional<std::string>(error->localizedDescription()) : std::nullopt);
    return abort(error);
  }
  writer->startSessionAtSourceTime(0);
  if (!reader->startReading()) {
    auto error = reader->error();
    Log(OSLog::general(), OSLogType::info, function, "Failed to start reading. Error:",
        error ? std::optional<std::string>(error->localizedDescription()) : std::nullopt);
    return abort(error);
  }

  auto queue = platform::dispatch::makeSerialQueue(
      "com.harrowpinecrest.HRW.FormatConverter.convertAsset", platform::dispatch::QoS::unspecified);
  auto self = shared_from_this();
  auto runReader = reader;
  auto runWriter = writer;
  std::weak_ptr<audio::AVAssetWriterInput> weakInput = writerInput;
  writerInput->requestMediaDataWhenReady(queue, [self, weakInput, runReader, trackOutput, runWriter,
                                                 completionHandler] {
    auto input = weakInput.lock();
    if (!input) return;
    const char* pump = "convertPCMToCompressed(completionHandler:)";
    while (input->isReadyForMoreMediaData()) {
      if (runReader->status() == audio::AVAssetReaderStatus::reading) {
        if (auto buffer = trackOutput->copyNextSampleBuffer()) {
          input->appendSampleBuffer(buffer);
          continue;
        }
      }
      input->markAsFinished();
      switch (runReader->status()) {
        case audio::AVAssetReaderStatus::completed:
          runWriter->finishWriting([self, runWriter, completionHandler] {
            if (runWriter->status() == audio::AVAssetWriterStatus::failed) {
              Log(OSLog::general(), OSLogType::info, "convertPCMToCompressed(completionHandler:)",
                  "Conversion failed at finishWriting");
              self->completionProxy(runWriter->error(), true, completionHandler);
            } else if (completionHandler) {
              completionHandler(std::nullopt);
            }
          });
          break;
        case audio::AVAssetReaderStatus::cancelled:
          Log(OSLog::general(), OSLogType::info, pump, "Conversion cancelled");
          self->completionProxy(createError("Process canceled", 1), true, completionHandler);
          break;
        case audio::AVAssetReaderStatus::failed:
          Log(OSLog::general(), OSLogType::info, pump, "Conversion failed with error",
              runReader->error());
          runWriter->cancelWriting();
          self->completionProxy(runReader->error(), true, completionHandler);
          break;
        default:
          break;
      }
      return;
    }
    // A writer that fails while taking samples asks for no more: report its
    // failure instead of leaving the run without a report.
    if (runWriter->status() == audio::AVAssetWriterStatus::failed) {
      input->markAsFinished();
      runWriter->cancelWriting();
      self->completionProxy(runWriter->error(), true, completionHandler);
    }
  });
}

void FormatConverter::convertCompressed(const CompletionHandler& completionHandler) {
  auto fail = [&](const std::string& message) {
    if (completionHandler) completionHandler(createError(message, 1));
  };
  if (!inputURL) return fail("Input file can't be nil.");
  if (!outputURL) return fail("Output file can't be nil.");
  if (outputIsInput()) return fail(sameFileMessage);
  if (!options) return fail("Options can't be nil.");

  // A new file of our own beside the output (the second stage then stays on
  // one file system), never one that was there: a fixed name would replace
  // and then remove a file of the user's.
  const auto made = outputfiles::createUniqueFile(
      *outputURL, URLPath::deletingPathExtension(URLPath::lastPathComponent(*outputURL)), "_TEMP",
      "wav");
  if (!made)
    return fail("Failed to convert input to PCM: the temporary file could not be created.");
  const std::string temporary = *made;
  Options temporaryOptions("wav", options->sampleRate, 24u, options->channels);

  std::optional<Error> stageError;
  create(*inputURL, temporary, temporaryOptions)->start([&](const std::optional<Error>& error) {
    stageError = error;
  });
  if (stageError) {
    outputfiles::removeFile(temporary);
    return fail("Failed to convert input to PCM: " + stageError->localizedDescription());
  }

  inputURL = temporary;
  convertPCMToCompressed([temporary, completionHandler](const std::optional<Error>& error) {
    outputfiles::removeFile(temporary);
    if (completionHandler) completionHandler(error);
  });
}

}  // namespace VoradEri
