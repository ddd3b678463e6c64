#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"

#include <algorithm>
#include <cctype>

#include "VoradEri/AudioFiles/OutputFiles.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/audio/files/ExtAudioFile.h"
#include "platform/foundation/URLPath.h"

namespace VoradEri {

using platform::foundation::URLPath;
namespace audio = platform::audio;

namespace {

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The extension's answer of `isCompressed`; none for other extensions.
std::optional<bool> compressedByExtension(const std::string& url) {
  const std::string ext = lowercased(URLPath::pathExtension(url));
  if (contains({"wav", "bwf", "aif", "aiff", "caf"}, ext)) return false;
  if (contains({"m4a", "mp3", "mp4", "m4v", "mpg", "flac", "ogg"}, ext)) return true;
  return std::nullopt;
}

}  // namespace

FormatConverter::FormatConverter(std::optional<std::string> inputURL,
                                 std::optional<std::string> outputURL,
                                 std::optional<Options> options)
    : inputURL(std::move(inputURL)),
      outputURL(std::move(outputURL)),
      options(options ? std::move(options) : Options()) {}

FormatConverter::~FormatConverter() = default;

std::shared_ptr<FormatConverter> FormatConverter::create(std::optional<std::string> inputURL,
                                                         std::optional<std::string> outputURL,
                                                         std::optional<Options> options) {
  return std::shared_ptr<FormatConverter>(
      new FormatConverter(std::move(inputURL), std::move(outputURL), std::move(options)));
}

const std::vector<std::string>& FormatConverter::outputFormats() {
  static const std::vector<std::string> formats{"wav", "aif", "caf", "m4a"};
  return formats;
}

const std::string& FormatConverter::defaultOutputFormat() {
  static const std::string format = "wav";
  return format;
}

const std::vector<std::string>& FormatConverter::inputFormats() {
  static const std::vector<std::string> formats = [] {
    auto list = outputFormats();
    for (const char* ext :
         {"mp3", "snd", "au", "sd2", "aif", "aiff", "aifc", "aac", "mp4", "m4v", "mov", "ts", ""})
      list.emplace_back(ext);
    return list;
  }();
  return formats;
}

FormatConverter::Error FormatConverter::createError(const std::string& message, int64_t code) {
  return Error{errorDomain, code, {{platform::foundation::NSLocalizedDescriptionKey, message}}};
}

void FormatConverter::start(CompletionHandler completionHandler) {
  auto report = [&](const std::string& message) {
    if (completionHandler) completionHandler(createError(message, 1));
  };
  if (!inputURL) return report("Input file can't be nil.");
  if (!outputURL) return report("Output file can't be nil.");
  const std::string inputExtension = lowercased(URLPath::pathExtension(*inputURL));
  if (!contains(inputFormats(), inputExtension))
    return report("The input file format is in an incompatible format: " + inputExtension);

  if (outputIsInput()) return report(sameFileMessage);
  if (outputfiles::isNotAFile(*outputURL)) return report(notAFileMessage);

  const bool replacing = outputfiles::exists(*outputURL);
  if (replacing && (!options || !options->eraseFile))
    return report(
        "The output file exists already. You need to choose a unique URL or delete the file.");

  // Everything that decides the road is settled before an existing output is
  // removed, so a conversion that cannot run leaves it in place. A file that
  // is to be replaced does not decide its own road: the extension does.
  const std::optional<bool> outputCompressed =
      replacing ? compressedByExtension(*outputURL) : isCompressed(*outputURL, false);
  enum class Road { pcm, pcmToCompressed, compressed };
  std::optional<Road> road;
  if (outputCompressed == false) {
    road = Road::pcm;
  } else if (outputCompressed == true) {
    const auto inputCompressed = isCompressed(*inputURL, false);
    if (inputCompressed == false) road = Road::pcmToCompressed;
    if (inputCompressed == true) road = Road::compressed;
  }
  if (!road) return report("Unable to determine formats for conversion");
  if (options) {
    const std::string format =
        options->format.value_or(lowercased(URLPath::pathExtension(*outputURL)));
    if (*road == Road::pcm && !contains({"wav", "aif", "caf"}, format))
      return report("Output file must be caf, wav or aif.");
    if (*road != Road::pcm && !contains(outputFormats(), format))
      return report("The output file format isn't able to be produced by this class.");
  }

  if (replacing) {
    // Nor is it removed for an input that cannot be read.
    if (!outputfiles::isReadableFile(*inputURL)) return report("Unable to open the input file.");
    Log(OSLog::general(), OSLogType::info, "start(completionHandler:)",
        "Warning: removing existing file at", *outputURL);
    outputfiles::removeFile(*outputURL);
  }
  if (options && !options->format) options->format = lowercased(URLPath::pathExtension(*outputURL));

  switch (*road) {
    case Road::pcm:
      return convertToPCM(completionHandler);
    case Road::pcmToCompressed:
      return convertPCMToCompressed(completionHandler);
    case Road::compressed:
      return convertCompressed(completionHandler);
  }
}

bool FormatConverter::outputIsInput() const {
  return inputURL && outputURL && outputfiles::isSameFile(*inputURL, *outputURL);
}

void FormatConverter::completionProxy(const std::optional<Error>& error, bool deleteOutputOnError,
                                      const CompletionHandler& completionHandler) {
  if (error && deleteOutputOnError && outputURL && outputfiles::exists(*outputURL) &&
      !outputfiles::isNotAFile(*outputURL)) {
    Log(OSLog::general(), OSLogType::info,
        "completionProxy(error:deleteOutputOnError:completionHandler:)", "Deleting on error",
        *outputURL);
    if (auto removal = outputfiles::removeFile(*outputURL))
      Log(OSLog::general(), OSLogType::info,
          "completionProxy(error:deleteOutputOnError:completionHandler:)", "Failed to remove file",
          *outputURL, *removal);
  }
  if (completionHandler) completionHandler(error);
}

std::optional<bool> FormatConverter::isCompressed(const std::string& url,
                                                  bool ignorePathExtension) {
  if (ignorePathExtension) return isCompressedExt(url);
  if (auto byExtension = compressedByExtension(url)) return byExtension;
  return isCompressedExt(url);
}

std::optional<bool> FormatConverter::isPCM(const std::string& url) {
  auto compressed = isCompressed(url, false);
  if (!compressed) return std::nullopt;
  return !*compressed;
}

std::optional<bool> FormatConverter::isCompressedExt(const std::string& url) {
  audio::ExtAudioFileRef file = nullptr;
  if (audio::ExtAudioFileOpenURL(url, &file) != audio::noErr) {
    Log(OSLog::general(), OSLogType::info, "isCompressedExt(url:)", "Unable to open",
        URLPath::lastPathComponent(url));
    return std::nullopt;
  }
  if (!file) return std::nullopt;
  audio::AudioStreamBasicDescription format{};
  uint32_t size = sizeof format;
  // A failed read leaves the description zero, which counts as compressed.
  audio::ExtAudioFileGetProperty(file, audio::kExtAudioFileProperty_FileDataFormat, &size, &format);
  if (audio::ExtAudioFileDispose(file) != audio::noErr)
    Log(OSLog::general(), OSLogType::info, "isCompressedExt(url:)",
        "Error disposing input file, could have a memory leak");
  return format.mFormatID != audio::kAudioFormatLinearPCM &&
         format.mFormatID != audio::kAudioFormatAppleLossless;
}

}  // namespace VoradEri
