// A command-line face of the library's audio-file road, so a whole process
// can be timed against sox and sndfile-convert doing the same job:
//
//   voraderi_audio convert IN OUT          FormatConverter, format by OUT's extension
//   voraderi_audio stats IN                read into a buffer, print its peak
//   voraderi_audio norm|reverse|fade IN OUT  read, process, write (fade: 5 s in and out)
//   voraderi_audio md5 IN                  read into a buffer, print its digest
//
// The engine is heard through voraderi_tone beside it: a program that only
// reads and writes files loads no engine, no devices and no sampler.

#include <cstdio>
#include <exception>
#include <future>
#include <string>

#include "VoradEri/AudioFiles/AVAudioFileUtilities.h"
#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"
#include "VoradEri/AudioFiles/OutputFiles.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "platform/audio/files/AVAudioFile.h"

int main(int argc, char** argv) {
  VoradEri::Settings::setLoggingEnabled(false);
  const std::string command = argc > 2 ? argv[1] : "";
  const bool needsOutput =
      command == "convert" || command == "norm" || command == "reverse" || command == "fade";
  if (command.empty() || (needsOutput && argc < 4)) {
    std::fprintf(stderr, "usage: voraderi_audio convert|stats|norm|reverse|fade|md5 IN [OUT]\n");
    return 2;
  }
  const std::string in = argv[2];
  const std::string out = needsOutput ? argv[3] : "";
  // Nothing is removed up front: the converter replaces an existing output
  // only once its own checks pass, and the buffer commands write the output
  // only after reading the input, which is never its own output.
  if (needsOutput && command != "convert") {
    const char* refusal = nullptr;
    if (VoradEri::FormatConverter::create(in, out)->outputIsInput())
      refusal = VoradEri::FormatConverter::sameFileMessage;
    else if (VoradEri::outputfiles::isNotAFile(out))
      refusal = VoradEri::FormatConverter::notAFileMessage;
    if (refusal) {
      std::fprintf(stderr, "%s\n", refusal);
      return 1;
    }
  }
  if (command == "convert") {
    // The compressed road reports from another thread: wait for its one report.
    std::promise<int> status;
    auto reported = status.get_future();
    VoradEri::FormatConverter::create(in, out)->start([&](const auto& error) {
      if (error) std::fprintf(stderr, "%s\n", error->localizedDescription().c_str());
      status.set_value(error ? 1 : 0);
    });
    return reported.get();
  }
  std::shared_ptr<platform::audio::AVAudioFile> file;
  try {
    file = platform::audio::AVAudioFile::forReading(in);
  } catch (const platform::audio::AudioError& error) {
    std::fprintf(stderr, "%s\n", error.localizedDescription.c_str());
    return 1;
  }
  auto buffer = VoradEri::toAVAudioPCMBuffer(*file);
  if (!buffer) return 1;
  if (command == "stats") {
    auto loudest = VoradEri::peak(*buffer);
    std::printf("peak %.6f at %.3f s\n", loudest ? loudest->amplitude : 0.0f,
                loudest ? loudest->time : 0.0);
    return 0;
  }
  if (command == "md5") {
    std::printf("%s\n", VoradEri::md5(*buffer).c_str());
    return 0;
  }
  VoradEri::PCMBuffer result;
  if (command == "norm") result = VoradEri::normalize(buffer);
  if (command == "reverse") result = VoradEri::reverse(*buffer);
  if (command == "fade") result = VoradEri::fade(buffer, 5, 5, false);
  if (!result) return 1;
  buffer.reset();  // the source is not needed while writing
  // The platform's errors are not standard exceptions: caught apart, a
  // file that cannot be made is a message and a failure, not an abort.
  try {
    VoradEri::makeAudioFile(out, *result);
  } catch (const platform::audio::AudioError& error) {
    std::fprintf(stderr, "%s\n", error.localizedDescription.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
