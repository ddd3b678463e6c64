#pragma once
// Converts one audio file into another. Three roads: any readable file to
// linear PCM in a WAVE, AIFF or CAF file (`convertToPCM`); a linear-PCM file
// to AAC in an MPEG-4 audio file or to linear PCM in another container
// through the asset reader and writer (`convertPCMToCompressed`); and one
// compressed file to another through a temporary WAVE file
// (`convertCompressed`). `start` checks the inputs, picks the road and
// reports the outcome once through the optional completion handler: no error
// on success, an error object on failure; where an output file may exist, a
// failure deletes it before the handler is called.
//
// Threads: `start` and the whole PCM road run on the caller's thread, which
// has the report before `start` returns. The compressed roads report set-up
// failures at once and everything else later from other threads; they hold
// the converter until they report, so the caller may let it go. A converter
// must not be started again or changed while a compressed road runs.
//
// Made only through `create` (the compressed roads keep it alive by itself).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/AudioFiles/FormatConverter/FormatConverterOptions.h"
#include "platform/audio/files/AVAssetReader.h"
#include "platform/audio/files/AVAssetWriter.h"
#include "platform/audio/files/SoundFile.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"
#include "platform/foundation/NSError.h"

namespace VoradEri {

class FormatConverter : public std::enable_shared_from_this<FormatConverter> {
 public:
  using Options = FormatConverterOptions;
  using Error = platform::foundation::NSError;
  // Called once per run with the error, or none on success.
  using CompletionHandler = std::function<void(const std::optional<Error>&)>;

  // Stores both locations and the options (`Options()` when none); validates nothing.
  static std::shared_ptr<FormatConverter> create(std::optional<std::string> inputURL,
                                                 std::optional<std::string> outputURL,
                                                 std::optional<Options> options = std::nullopt);
  virtual ~FormatConverter();
  FormatConverter(const FormatConverter&) = delete;
  FormatConverter& operator=(const FormatConverter&) = delete;

  std::optional<std::string> inputURL;
  std::optional<std::string> outputURL;
  std::optional<Options> options;

  // Validates, removes an existing output when the options allow it, fills in
  // the options' format from the output's extension, and runs the road.
  virtual void start(CompletionHandler completionHandler = {});

  // When there is an error and deletion is asked for, removes the output file
  // (logging a failed removal); then calls the handler with the error.
  void completionProxy(const std::optional<Error>& error, bool deleteOutputOnError,
                       const CompletionHandler& completionHandler);

  // True when both URLs are set and the output names the input file (the
  // same path, a link, "..", another hard link). Every road refuses that
  // with `sameFileMessage` before it touches either file: writing would
  // destroy the input before it is read.
  bool outputIsInput() const;
  static constexpr const char* sameFileMessage =
      "The output file is the input file. Choose another URL for the output.";
  // An output location holding a folder (or a FIFO, a device) is refused
  // before anything is touched: it is never removed to make room.
  static constexpr const char* notAFileMessage =
      "The output URL names a folder or another item that is not a file. Choose a file URL for "
      "the output.";

  // The roads; `start` chooses one.
  void convertToPCM(const CompletionHandler& completionHandler);
  void convertPCMToCompressed(const CompletionHandler& completionHandler);
  void convertCompressed(const CompletionHandler& completionHandler);

  // True for compressed, false for linear PCM, none when it cannot tell: by
  // the lower-cased extension, else (or always, when told to ignore it) by
  // the file's contents.
  static std::optional<bool> isCompressed(const std::string& url, bool ignorePathExtension);
  static std::optional<bool> isPCM(const std::string& url);
  // From the file's stored format: linear PCM and Apple Lossless are not
  // compressed; none when the file cannot be opened.
  static std::optional<bool> isCompressedExt(const std::string& url);

  // An error of the converter's domain with the message as its description.
  static Error createError(const std::string& message, int64_t code);
  static inline const std::string errorDomain = "com.harrowpinecrest.FormatConverter.error";

  // The output description of the PCM road for options, file type and input.
  static platform::audio::AudioStreamBasicDescription pcmFormat(
      const Options& options, platform::audio::AudioFileTypeID fileType,
      const platform::audio::AudioStreamBasicDescription& input);

  // "wav", "aif", "caf", "m4a".
  static const std::vector<std::string>& outputFormats();
  static const std::string& defaultOutputFormat();
  // The output formats, then the further readable extensions and "" (a file
  // without extension); 17 entries.
  static const std::vector<std::string>& inputFormats();

 protected:
  // The asset reader and writer of the last run of the asset road.
  std::shared_ptr<platform::audio::AVAssetReader> reader;
  std::shared_ptr<platform::audio::AVAssetWriter> writer;

  FormatConverter(std::optional<std::string> inputURL, std::optional<std::string> outputURL,
                  std::optional<Options> options);
};

}  // namespace VoradEri
