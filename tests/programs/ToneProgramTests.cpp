// The tone commands of the benchmark program voraderi_tone, run as a user
// runs them: the engine's sine rendered into a WAV file, and played on ALSA's
// default device (here a file plugin standing in for a sound card). Built
// with the benchmark programs only.
#ifdef VORADERI_TONE_PROGRAM
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "tests/support/ALSAConfiguration.h"
#include "tests/support/OfflineRender.h"

namespace {

namespace fs = std::filesystem;

// The program's exit code; its error text goes to `errors`, what it prints
// to `output`.
int run(const std::string& arguments, const std::string& errors,
        const std::string& output = "/dev/null") {
  const int status = std::system((std::string("'") + VORADERI_TONE_PROGRAM + "' " + arguments +
                                  " 2>" + errors + " >" + output)
                                     .c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> channel(const std::vector<float>& interleaved, size_t c) {
  std::vector<float> out;
  for (size_t i = c; i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
  return out;
}

class ToneProgram : public ::testing::Test {
 protected:
  std::string errors() const { return alsa.path("errors.txt"); }
  std::string output() const { return alsa.path("output.txt"); }

  // Empty until a test writes the configuration it needs.
  testsupport::ALSAConfiguration alsa{std::string()};
};

TEST_F(ToneProgram, RendersTheEnginesSineIntoAWAVFile) {
  const std::string out = alsa.path("tone.wav");
  ASSERT_EQ(run("tone " + out + " 0.5 441", errors()), 0) << contentsOf(errors());
  auto file = platform::audio::AVAudioFile::forReading(out);
  EXPECT_EQ(file->fileFormat()->channelCount(), 2u);
  EXPECT_EQ(file->fileFormat()->sampleRate(), 44100.0);
  ASSERT_EQ(file->length(), 22050);
  auto buffer = platform::audio::AVAudioPCMBuffer::make(file->processingFormat(), 22050);
  ASSERT_FALSE(file->read(*buffer));
  for (uint32_t c = 0; c < 2; ++c) {
    const float* data = buffer->floatChannelData()[c];
    const std::vector<float> samples(data, data + buffer->frameLength());
    EXPECT_NEAR(testsupport::rmsOf(samples), 0.5 / std::sqrt(2.0), 0.01) << "channel " << c;
    EXPECT_NEAR(testsupport::zeroCrossingsOf(samples) / (2 * 0.5), 441, 3) << "channel " << c;
  }
}

TEST_F(ToneProgram, PlaysTheSineOnALSAsDeviceAndSaysWhich) {
  const std::string recorded = alsa.path("played.raw");
  const std::string recorder =
      "type file slave.pcm \"null\" file \"" + recorded + "\" format \"raw\"";
  const struct {
    std::string configuration;
    std::string said;
  } cases[] = {
      {"pcm.null { type null }\npcm.default { " + recorder + " }\n",
       "The tone played on ALSA's default device.\n"},
      // No default: the first device that plays, named.
      {"pcm.null { type null }\npcm.recorder { " + recorder +
           " hint { show on description \"Recorder\" } }\n",
       "The tone played on ALSA's device \"recorder\".\n"},
  };
  for (const auto& c : cases) {
    fs::remove(recorded);
    std::ofstream(alsa.path("asound.conf")) << c.configuration;
    ASSERT_EQ(run("play-tone 1.5 441", errors(), output()), 0) << contentsOf(errors());
    EXPECT_EQ(contentsOf(output()), c.said);
    const auto left = channel(alsa.recorded(recorded), 0);
    // Played in real time for a second and a half, from when the device's
    // thread first runs: one that a busy machine runs a second late still
    // leaves more than enough to measure.
    ASSERT_GE(left.size(), 8192u) << c.said;
    EXPECT_NEAR(testsupport::rmsOf(left), 0.5 / std::sqrt(2.0), 0.02) << c.said;
    EXPECT_NEAR(testsupport::zeroCrossingsOf(left) / (2.0 * double(left.size()) / 44100), 441, 5)
        << c.said;
  }
}

TEST_F(ToneProgram, WithNoDeviceToPlayOnSaysSoAndFails) {
  // No default and nothing listed (the null device has no hint), or nothing
  // at all.
  for (const std::string configuration : {"pcm.null { type null }\n", ""}) {
    std::ofstream(alsa.path("asound.conf")) << configuration;
    EXPECT_EQ(run("play-tone 0.2 441", errors(), output()), 1) << configuration;
    EXPECT_EQ(contentsOf(errors()),
              "No sound device to play the tone on: ALSA's configuration names no default device "
              "and no other that plays.\n")
        << configuration;
    EXPECT_EQ(contentsOf(output()), "") << configuration;
  }
}

TEST_F(ToneProgram, PlayingOnADeviceThatTakesNothingFails) {
  // The default device pipes into a reader that never reads: the pipe fills
  // within a fifth of a second, and the device takes nothing more.
  const std::string pids = alsa.path("reader.pid");
  std::ofstream(alsa.path("asound.conf"))
      << "pcm.null { type null }\n"
         "pcm.default { type file slave.pcm \"null\" file \"|echo $$ > " + pids +
             "; exec sleep 100000\" format \"raw\" }\n";
  const int code = run("play-tone 0.5 441", errors());
  pid_t reader = 0;
  std::ifstream(pids) >> reader;
  if (reader > 0) ::kill(reader, SIGKILL);
  EXPECT_EQ(code, 1);
  const std::string said = contentsOf(errors());
  EXPECT_NE(said.find("ALSA's default device: the tone was not played whole"), std::string::npos)
      << said;
}

TEST_F(ToneProgram, RefusesWhatItCannotDoWithAClearError) {
  std::ofstream(alsa.path("asound.conf")) << "pcm.default { type hw card 29 }\n";
  const struct {
    std::string arguments;
    int code;
    std::string error;
  } cases[] = {
      {"tone", 2, "usage: "},
      {"play-tone nan", 2, "usage: "},
      {"play-tone 0.2", 1, "ALSA's default device: "},
      // A bad output path is explained, not answered with a status number.
      {"tone " + alsa.path("no-such-folder/t.wav"), 1,
       "\"t.wav\" couldn't be written: the folder \"" + alsa.path("no-such-folder") +
           "\" doesn't exist.\n"},
      {"tone " + alsa.path("errors.txt/t.wav"), 1,
       "\"t.wav\" couldn't be written: \"" + errors() + "\" is not a folder.\n"},
      {"tone " + alsa.path("t.mp3"), 1,
       "\"t.mp3\" couldn't be written: the extension names no type it writes"},
      {"tone " + alsa.path(""), 1, "couldn't be written: it is a folder, not a file.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.arguments, errors()), c.code) << c.arguments;
    const std::string said = contentsOf(errors());
    EXPECT_NE(said.find(c.error), std::string::npos) << c.arguments << ": " << said;
    EXPECT_EQ(said.find("OSStatus"), std::string::npos) << c.arguments << ": " << said;
  }
  EXPECT_FALSE(fs::exists(alsa.path("t.mp3")));
}

}  // namespace

#endif  // VORADERI_TONE_PROGRAM
