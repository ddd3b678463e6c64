// A way to hear the library's engine, apart from the file programs so that
// they load no engine, devices or sampler:
//
//   voraderi_tone tone OUT [SECONDS [HZ]]   a sine (default 2 s, 440 Hz, half
//                                          scale) through the engine, rendered
//                                          offline into OUT (16-bit, by extension)
//   voraderi_tone play-tone [SECONDS [HZ]]  the same on ALSA's default device
//                                          (the first that plays when the
//                                          configuration names no default);
//                                          says which, and exits 1 unless
//                                          there was one and it took the tone

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Generators/PlaygroundOscillator.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"
#include "platform/audio/hardware/ALSADevices.h"

namespace {

// What is wrong with an output path the file could not be created at, said of
// the path itself rather than as the status code `error` carries; the error's
// own words where the path looks writable.
std::string cannotWrite(const std::string& out, const platform::audio::AudioError& error) {
  namespace fs = std::filesystem;
  const fs::path path(out);
  // Through fmt: g++ 12 warns falsely (-Wrestrict) on a sum of strings here.
  const auto refused = [&](const std::string& reason) {
    return fmt::format("\"{}\" couldn't be written: {}", path.filename().string(), reason);
  };
  std::error_code ec;
  if (fs::is_directory(path, ec) || path.filename().empty())
    return fmt::format("\"{}\" couldn't be written: it is a folder, not a file.", out);
  if (error.code == platform::audio::kAudioFileUnsupportedFileTypeError)
    return refused("the extension names no type it writes (.wav, .aif, .aiff or .caf).");
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const auto status = fs::status(folder, ec);
  if (!fs::exists(status))
    return refused(fmt::format("the folder \"{}\" doesn't exist.", folder.string()));
  if (!fs::is_directory(status))
    return refused(fmt::format("\"{}\" is not a folder.", folder.string()));
  if (::access(folder.c_str(), W_OK) != 0)
    return refused(fmt::format("the folder \"{}\" can't be written to ({}).", folder.string(),
                               std::generic_category().message(errno)));
  return refused(error.localizedDescription);
}

// How the messages name an ALSA PCM.
std::string deviceLabel(const std::string& pcm) {
  return pcm == "default" ? "ALSA's default device" : fmt::format("ALSA's device \"{}\"", pcm);
}

// An oscillator as the engine's output, under its main mixer, rendered into
// `out`, or played on the engine's output device when `out` is empty.
int tone(const std::string& out, double seconds, float hz) {
  VoradEri::AudioEngine engine;
  auto oscillator = std::make_shared<VoradEri::PlaygroundOscillator>(
      std::make_shared<VoradEri::Table>(), hz, 0.5f);
  oscillator->start();
  engine.setOutput(oscillator);
  std::string device = "ALSA's default device";
  try {
    if (out.empty()) {
      // With no ALSA device the engine would render to its simulated one,
      // which nobody hears: that is no tone played.
      const auto pcm =
          platform::audio::ALSADevices::pcmName(engine.avEngine->outputNode().currentDevice());
      if (!pcm) {
        std::fprintf(stderr,
                     "No sound device to play the tone on: ALSA's configuration names no default "
                     "device and no other that plays.\n");
        return 1;
      }
      device = deviceLabel(*pcm);
      engine.start();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      engine.stop();
      // A device that failed, stalled (at the stop too) or did not close
      // did not play the tone whole, whatever the calls returned.
      if (const uint64_t failures = engine.avEngine->outputDeviceFailures(); failures > 0) {
        std::fprintf(stderr,
                     "%s: the tone was not played whole: the device failed "
                     "(%llu time%s; the lines above say how)\n",
                     device.c_str(), static_cast<unsigned long long>(failures),
                     failures == 1 ? "" : "s");
        return 1;
      }
      std::printf("The tone played on %s.\n", device.c_str());
      return 0;
    }
    namespace audio = platform::audio;
    std::shared_ptr<audio::AVAudioFile> file;
    try {
      file = audio::AVAudioFile::forWriting(
          out, {{audio::AVFormatIDKey, int64_t{audio::kAudioFormatLinearPCM}},
                {audio::AVSampleRateKey, VoradEri::Settings::sampleRate()},
                {audio::AVNumberOfChannelsKey, int64_t{2}},
                {audio::AVLinearPCMBitDepthKey, int64_t{16}}});
    } catch (const audio::AudioError& error) {
      std::fprintf(stderr, "%s\n", cannotWrite(out, error).c_str());
      return 1;
    }
    engine.renderToFile(*file, 4096, seconds);
    return 0;
  } catch (const platform::audio::AudioError& error) {
    std::fprintf(stderr, "%s: %s\n", out.empty() ? device.c_str() : out.c_str(),
                 error.localizedDescription.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  VoradEri::Settings::setLoggingEnabled(false);
  const std::string command = argc > 1 ? argv[1] : "";
  const bool play = command == "play-tone";
  const int first = play ? 2 : 3;  // SECONDS
  const double seconds = argc > first ? std::atof(argv[first]) : 2.0;
  const double hz = argc > first + 1 ? std::atof(argv[first + 1]) : 440.0;
  if ((command != "tone" && !play) || (!play && argc < 3) || argc > first + 2 ||
      !(seconds > 0 && seconds <= 3600) || !(hz > 0 && hz < 20000)) {
    std::fprintf(stderr,
                 "usage: voraderi_tone tone OUT [SECONDS [HZ]] | play-tone [SECONDS [HZ]]\n"
                 "       (SECONDS up to 3600, HZ below 20000)\n");
    return 2;
  }
  return tone(play ? "" : argv[2], seconds, static_cast<float>(hz));
}
