// The audio command-line program (bench/programs/voraderi_audio), run as a
// user runs it: whatever its output names, its input and the user's other
// files stay as they were.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "VoradEri/AudioFiles/AVAudioFileUtilities.h"
#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "platform/audio/files/AVAudioFile.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 16-bit WAVE file at 8 kHz of `frames` frames of a ramp (another in each
// channel), written by hand.
void writeWave(const fs::path& path, uint32_t frames, uint32_t channels = 1) {
  auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string data;
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) le(data, (i * 97 + c * 4099) & 0x7FFF, 2);
  std::string file = "RIFF";
  le(file, 36 + static_cast<uint32_t>(data.size()), 4);
  file += "WAVEfmt ";
  le(file, 16, 4);
  le(file, 1, 2);  // integer PCM
  le(file, channels, 2);
  le(file, 8000, 4);                 // frames per second
  le(file, 8000 * 2 * channels, 4);  // bytes per second
  le(file, 2 * channels, 2);
  le(file, 16, 2);
  file += "data";
  le(file, static_cast<uint32_t>(data.size()), 4);
  std::ofstream(path, std::ios::binary) << file << data;
}

#ifdef VORADERI_AUDIO_PROGRAM
int runProgram(const std::string& arguments) {
  const int status = std::system(
      (std::string("'") + VORADERI_AUDIO_PROGRAM + "' " + arguments + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

TEST(VoradEriAudioProgram, KeepsItsInputAndFoldersWhateverTheOutputNames) {
#ifndef VORADERI_AUDIO_PROGRAM
  GTEST_SKIP() << "built without the benchmark programs";
#else
  testsupport::TemporaryFolder folder{"voraderi-audio"};
  const fs::path dir = folder.path();
  writeWave(dir / "a.wav", 800);
  fs::create_directory(dir / "music");
  writeWave(dir / "music" / "song.wav", 80);
  fs::create_symlink(dir / "a.wav", dir / "link.wav");
  const std::string input = bytesOf(dir / "a.wav");
  const std::string song = bytesOf(dir / "music" / "song.wav");
  const std::string in = "'" + (dir / "a.wav").string() + "' ";
  for (const std::string& arguments :
       {"convert " + in + in, "convert " + in + "'" + (dir / "link.wav").string() + "'",
        "convert " + in + "'" + (dir / "." / "a.wav").string() + "'", "norm " + in + in,
        "reverse " + in + in, "fade " + in + "'" + (dir / "link.wav").string() + "'",
        "convert " + in + "'" + (dir / "music").string() + "'",
        "convert " + in + "'" + (dir / "music").string() + "/'",
        "reverse " + in + "'" + (dir / "music").string() + "'"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(runProgram(arguments), 1);
    EXPECT_EQ(bytesOf(dir / "a.wav"), input);
    EXPECT_EQ(bytesOf(dir / "music" / "song.wav"), song);
  }
  // A file that is not the input is replaced as asked.
  writeWave(dir / "b.aif", 10);
  EXPECT_EQ(runProgram("convert " + in + "'" + (dir / "b.aif").string() + "'"), 0);
  EXPECT_EQ(bytesOf(dir / "b.aif").substr(0, 4), "FORM");
  EXPECT_EQ(runProgram("reverse " + in + "'" + (dir / "b.wav").string() + "'"), 0);
  EXPECT_EQ(bytesOf(dir / "a.wav"), input);
#endif
}

TEST(VoradEriAudioProgram, FadesAFileAsTheLibraryFadesItWholeInOneBuffer) {
#ifndef VORADERI_AUDIO_PROGRAM
  GTEST_SKIP() << "built without the benchmark programs";
#else
  // The program streams a file longer than its two 5 s windows (40,000
  // frames each at 8 kHz) and fades a shorter one in one buffer: either
  // way its output is the library's fade of the whole file, byte for byte.
  VoradEri::Settings::setLoggingEnabled(false);
  testsupport::TemporaryFolder folder{"voraderi-audio"};
  const fs::path dir = folder.path();
  struct Case {
    uint32_t frames, channels;
  };
  for (const Case c : {Case{96037, 2}, Case{80000, 1}, Case{79999, 2}, Case{8000 * 12, 3},
                       Case{40000 + 8192 * 3 + 40000, 1}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
    const fs::path in = dir / "in.wav", ours = dir / "ours.wav", whole = dir / "whole.wav";
    writeWave(in, c.frames, c.channels);
    ASSERT_EQ(runProgram("fade '" + in.string() + "' '" + ours.string() + "'"), 0);
    {
      auto file = platform::audio::AVAudioFile::forReading(in.string());
      auto buffer = VoradEri::toAVAudioPCMBuffer(*file);
      ASSERT_TRUE(buffer);
      auto faded = VoradEri::fade(buffer, 5, 5, false);
      ASSERT_TRUE(faded);
      VoradEri::makeAudioFile(whole.string(), *faded);
    }
    const std::string expected = bytesOf(whole);
    ASSERT_GT(expected.size(), size_t{c.frames} * c.channels * 4);
    EXPECT_TRUE(bytesOf(ours) == expected);
  }
#endif
}

TEST(VoradEriAudioProgram, AnOutputThatCannotBeMadeIsAFailureNotAnAbort) {
#ifndef VORADERI_AUDIO_PROGRAM
  GTEST_SKIP() << "built without the benchmark programs";
#else
  // The platform's file errors are not standard exceptions: uncaught, they
  // aborted the program. Each road says so and fails, and leaves nothing.
  testsupport::TemporaryFolder folder{"voraderi-audio"};
  const fs::path dir = folder.path();
  writeWave(dir / "short.wav", 800);
  writeWave(dir / "long.wav", 8000 * 11);
  const std::string missing = "'" + (dir / "no such folder" / "out.wav").string() + "'";
  for (const std::string& arguments :
       {"reverse '" + (dir / "short.wav").string() + "' " + missing,
        "norm '" + (dir / "short.wav").string() + "' " + missing,
        "fade '" + (dir / "short.wav").string() + "' " + missing,
        "fade '" + (dir / "long.wav").string() + "' " + missing}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(runProgram(arguments), 1);
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
  }
#endif
}
