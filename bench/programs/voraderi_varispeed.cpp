// A command-line face of the library's varispeed, so a whole process can be
// timed against `sox IN OUT speed RATE` doing the same job:
//
//   voraderi_varispeed RATE IN OUT   IN played through a VariSpeed node at
//                                    RATE, rendered offline into a 16-bit WAV
//                                    (all of it: IN's length ÷ RATE)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Effects/VariSpeed.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"

int main(int argc, char** argv) {
  using namespace platform::audio;
  VoradEri::Settings::setLoggingEnabled(false);
  const double rate = argc == 4 ? std::atof(argv[1]) : 0;
  if (!(rate > 0)) {
    std::fprintf(stderr, "usage: voraderi_varispeed RATE IN OUT\n");
    return 2;
  }
  try {
    VoradEri::AudioEngine engine;
    auto player = VoradEri::AudioPlayer::makeWithURL(argv[2]);
    if (!player) return 1;
    auto varispeed = std::make_shared<VoradEri::VariSpeed>(player);
    varispeed->setRate(static_cast<float>(rate));
    engine.setOutput(varispeed);
    const auto format = player->file()->processingFormat();
    std::filesystem::remove(argv[3]);
    auto file = AVAudioFile::forWriting(
        argv[3], {{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
                  {AVSampleRateKey, format->sampleRate()},
                  {AVNumberOfChannelsKey, int64_t{format->channelCount()}},
                  {AVLinearPCMBitDepthKey, int64_t{16}}});
    engine.renderToFile(*file, 4096, player->duration() / rate, [&] { player->play(); });
    return 0;
  } catch (const AudioError& error) {
    std::fprintf(stderr, "render failed: %s\n", error.localizedDescription.c_str());
    return 1;
  }
}
