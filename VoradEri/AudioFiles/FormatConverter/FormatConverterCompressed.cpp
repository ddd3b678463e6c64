// The roads of FormatConverter that produce or start from compressed audio.

#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"

namespace VoradEri {

void FormatConverter::convertPCMToCompressed(const CompletionHandler& completionHandler) {
  auto fail = [&](const std::string& message) {
    if (completionHandler) completionHandler(createError(message, 1));
  };
  if (!inputURL) return fail("Input file can't be nil.");
  if (!outputURL) return fail("Output file can't be nil.");
  if (!options || !options->format) return fail("Options can't be nil.");
  const auto& formats = outputFormats();
  if (std::find(formats.begin(), formats.end(), *options->format) == formats.end())
    return fail("The output file format isn't able to be produced by this class.");
  fail("Unable to read the input file format.");
}

void FormatConverter::convertCompressed(const CompletionHandler& completionHandler) {
  auto fail = [&](const std::string& message) {
    if (completionHandler) completionHandler(createError(message, 1));
  };
  if (!inputURL) return fail("Input file can't be nil.");
  if (!outputURL) return fail("Output file can't be nil.");
  if (!options) return fail("Options can't be nil.");
  fail("Unable to read the input file format.");
}

}  // namespace VoradEri
