// The audio command-line program (bench/programs/voraderi_audio), run as a
// user runs it: whatever its output names, its input and the user's other
// files stay as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
// An MP3 file (as libsndfile's encoder writes it, its header counting the
// frames) of `seconds` of a mono 8 kHz tone sweeping up, then cut after
// `kept` of its bytes, as a download that stopped leaves it: its header still
// declares every frame.
void writeCutMP3(const fs::path& path, double seconds, double kept) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> samples(static_cast<size_t>(seconds * 8000));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(0.05 * i + 1e-6 * i * i));
  EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * kept));
}

// The file at `in` read whole into one buffer, made by the library as the
// program's `command` (norm, reverse, or fade 5 s in and out) makes it, and
// written to `scratch`: its bytes ("" on a failure), and the frames read
// from it.
struct WholeBuffer {
  std::string bytes;
  int64_t frames = 0;
};
WholeBuffer processedWhole(const std::string& command, const fs::path& in,
                           const fs::path& scratch) {
  auto file = platform::audio::AVAudioFile::forReading(in.string());
  auto buffer = VoradEri::toAVAudioPCMBuffer(*file);
  if (!buffer) return {};
  VoradEri::PCMBuffer result;
  if (command == "norm") result = VoradEri::normalize(buffer);
  if (command == "reverse") result = VoradEri::reverse(*buffer);
  if (command == "fade") result = VoradEri::fade(buffer, 5, 5, false);
  if (!result) return {};
  VoradEri::makeAudioFile(scratch.string(), *result);
  return {bytesOf(scratch), buffer->frameLength()};
}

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
  // Through a link, the file it names: the link stays.
  fs::create_symlink(dir / "b.wav", dir / "to-b.wav");
  EXPECT_EQ(runProgram("fade " + in + "'" + (dir / "to-b.wav").string() + "'"), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "to-b.wav"));
  EXPECT_EQ(platform::audio::AVAudioFile::forReading((dir / "b.wav").string())->length(), 800);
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
                       Case{40000 + 8192 * 3 + 40000, 1}, Case{8000 * 17 + 123, 2}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
    const fs::path in = dir / "in.wav", ours = dir / "ours.wav", whole = dir / "whole.wav";
    writeWave(in, c.frames, c.channels);
    ASSERT_EQ(runProgram("fade '" + in.string() + "' '" + ours.string() + "'"), 0);
    const std::string expected = processedWhole("fade", in, whole).bytes;
    ASSERT_GT(expected.size(), size_t{c.frames} * c.channels * 4);
    EXPECT_TRUE(bytesOf(ours) == expected);
    // A new file, as any the program makes: readable as the user's umask allows.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(ours).permissions()), 0666 & ~mask);
    fs::remove(ours);
  }
#endif
}

TEST(VoradEriAudioProgram, FadesWhatAFileCutShortHoldsAsTheWholeBufferDoes) {
#ifndef VORADERI_AUDIO_PROGRAM
  GTEST_SKIP() << "built without the benchmark programs";
#else
  // Its header declares more frames than its reads give: the fade ends where
  // the audio does, whether what is left spans both windows (streamed), only
  // the fade-in's (the whole buffer, once the stream found it short) or less.
  VoradEri::Settings::setLoggingEnabled(false);
  testsupport::TemporaryFolder folder{"voraderi-audio"};
  const fs::path dir = folder.path();
  struct Case {
    double seconds, kept;
  };
  for (const Case c : {Case{20, 0.6}, Case{10.5, 0.6}, Case{10.5, 0.3}}) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s, " << c.kept << " of it kept");
    const fs::path in = dir / "cut.mp3", ours = dir / "ours.wav", whole = dir / "whole.wav";
    writeCutMP3(in, c.seconds, c.kept);
    const int64_t declared = platform::audio::AVAudioFile::forReading(in.string())->length();
    const WholeBuffer expected = processedWhole("fade", in, whole);
    ASSERT_LT(expected.frames, declared * 0.9) << "the fixture is not cut short";
    ASSERT_FALSE(expected.bytes.empty());
    ASSERT_EQ(runProgram("fade '" + in.string() + "' '" + ours.string() + "'"), 0);
    EXPECT_EQ(platform::audio::AVAudioFile::forReading(ours.string())->length(), expected.frames);
    EXPECT_TRUE(bytesOf(ours) == expected.bytes);
  }
#endif
}

TEST(VoradEriAudioProgram, ARunCutShortLeavesNothingUnderTheOutputsName) {
#ifndef VORADERI_AUDIO_PROGRAM
  GTEST_SKIP() << "built without the benchmark programs";
#else
  // A partial output is a well-formed file without its fade-out: under the
  // output's name it would pass for a result. Each run is stopped once its
  // output has grown past a megabyte; a user's earlier file at that name
  // stays as it was. A caught signal takes the partial file with it; after
  // SIGKILL it stays behind, under a name of its own.
  testsupport::TemporaryFolder folder{"voraderi-audio"};
  const fs::path dir = folder.path();
  const fs::path in = dir / "long.wav", out = dir / "faded.wav";
  writeWave(in, 8000 * 60 * 20);  // 20 minutes, 19 MB
  struct Case {
    int signal;
    bool earlierOutput;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}, Case{SIGKILL, true}}) {
    SCOPED_TRACE(testing::Message() << strsignal(c.signal)
                                    << (c.earlierOutput ? ", an earlier output" : ""));
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path() != in) fs::remove(entry.path());
    if (c.earlierOutput) writeWave(out, 80);
    const std::string earlier = c.earlierOutput ? bytesOf(out) : "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // As from a terminal: a background job of a script (as CI runs this
    // program) is started with SIGINT ignored, which its children inherit.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, c.signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string program = VORADERI_AUDIO_PROGRAM, command = "fade", input = in, output = out;
    char* argv[] = {program.data(), command.data(), input.data(), output.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Mid-run: some file beside the input has grown past a megabyte.
    const auto growing = [&] {
      for (const auto& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        const auto size = fs::file_size(entry.path(), ec);
        if (entry.path() != in && !ec && size > (1u << 20))
          return true;
      }
      return false;
    };
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!growing() && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(ended) << "the run ended before it could be stopped";
    ASSERT_EQ(kill(child, c.signal), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    if (c.earlierOutput)
      EXPECT_TRUE(bytesOf(out) == earlier);
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path() != in && entry.path() != out) left.push_back(entry.path().filename());
    if (c.signal == SIGKILL)
      EXPECT_LE(left.size(), 1u);
    else
      EXPECT_TRUE(left.empty()) << left.front();
  }
#endif
}

TEST(VoradEriAudioProgram, WritesAnOutputWhoseNameIsAsLongAsTheFolderAllows) {
#ifndef VORADERI_AUDIO_PROGRAM
  GTEST_SKIP() << "built without the benchmark programs";
#else
  // The file written meanwhile is named after the output, with more beside:
  // near the 255-character limit that name must give way, not the output.
  VoradEri::Settings::setLoggingEnabled(false);
  testsupport::TemporaryFolder folder{"voraderi-audio"};
  const fs::path dir = folder.path();
  const fs::path in = dir / "in.wav", whole = dir / "whole.wav";
  writeWave(in, 8000, 2);
  for (const std::string command : {"norm", "reverse", "fade"}) {
    for (const size_t length : {241, 255}) {
      SCOPED_TRACE(command + ", a name of " + std::to_string(length) + " characters");
      const fs::path out = dir / (std::string(length - 4, 'n') + ".wav");
      EXPECT_EQ(runProgram(command + " '" + in.string() + "' '" + out.string() + "'"), 0);
      const std::string bytes = processedWhole(command, in, whole).bytes;
      fs::remove(whole);
      ASSERT_GT(bytes.size(), 8000u * 2 * 4);
      EXPECT_TRUE(bytesOf(out) == bytes);
      fs::remove(out);
      // Nothing else stays behind.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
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
