/*
 * Writes consecutive buffers of one ramp through a WriteableFile and compares its counters, log
 * lines and levels with the audio read back from disk. Because the buffers join into a single
 * ramp, the stored samples show which frames were kept and which were dropped. The fixture
 * supplies the path, the 24-bit mono format and matching time stamps; a test creates the file,
 * writes, closes and then reads. Failures come from an injected write error and from a path that
 * cannot be opened as audio.
 */
#include <gtest/gtest.h>

#include <optional>

#include "VoradEri/Taps/WriteableFile.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/log/Log.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/VoradEri/Taps/TapTestSupport.h"
#include "tests/support/TemporaryFolder.h"

using namespace VoradEri;
using platform::audio::AudioError;
using platform::audio::AVAudioTime;
using platform::log::LogCapture;

namespace {

constexpr double rate = 48000;

struct WriterFixture : ::testing::Test {
  testsupport::TemporaryFolder folder{"writeable-file"};
  std::string path = folder.string() + "/Audio 1 #1.wav";

  WriteableFile make(uint32_t latency) {
    return WriteableFile(path, taptest::int24Mono(rate), 0, latency);
  }
  // Buffer k of a ramp cut into buffers of `frames`, at its sample time.
  static VoradEri::PCMBuffer slice(uint32_t k, uint32_t frames) {
    // Buffer k begins at ramp value index k * frames, so slice(2, 512) carries on at 1024, where
    // slice(1, 512) stopped.
    return audiotest::makeBuffer({audiotest::ramp(frames, static_cast<int>(k * frames))}, rate);
  }
  static AVAudioTime at(uint32_t k, uint32_t frames) {
    return AVAudioTime(int64_t{k} * frames, rate);
  }
};

}  // namespace

TEST_F(WriterFixture, LatencyIsSkippedAtTheStartOfATakeOnly) {
  struct Case {
    uint32_t latency;
    int64_t framesInFile;  // after three buffers of 512
    std::optional<std::string> latencyLine;
  };
  // With a latency of 1000 the first 512 frames are dropped whole, the second buffer ends at 1024
  // and keeps 24, and the third is kept whole. With 1024 exactly two buffers go.
  const Case cases[] = {
      {1000, 24 + 512, "Writing partial buffer 24 frames, ioLatency is 1000 latencyOffset 24"},
      {1024, 512, "Unexpected buffer size of 512"},
      {0, 1536, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latency);
    LogCapture capture;
    auto writer = make(c.latency);
    writer.createFile();
    for (uint32_t k = 0; k < 3; ++k) writer.writeFile(*slice(k, 512), at(k, 512));
    // Skipped frames still count as read; the written count holds what went to the file.
    EXPECT_EQ(writer.totalFramesRead(), 1536u);
    EXPECT_EQ(writer.totalFramesWritten(), c.framesInFile);
    EXPECT_EQ(writer.timestamp()->sampleTime(), 0);
    if (c.latencyLine) {
      EXPECT_TRUE(capture.contains(*c.latencyLine));
      EXPECT_TRUE(writer.ioLatencyHandled());
    } else {
      EXPECT_FALSE(capture.contains("Attempting to skip"));
    }
    // The writer lives until the end of the iteration, so it is closed by hand before the file is
    // opened for reading.
    writer.close();
    // What reached the file is the end of the ramp: the latency frames went.
    const auto stored = taptest::readChannel0(path);
    const auto all = audiotest::ramp(1536);
    // This has to stop the test on a mismatch: with more than 1536 stored samples the unsigned
    // index below would wrap around.
    ASSERT_EQ(stored.size(), static_cast<size_t>(c.framesInFile));
    for (size_t i = 0; i < stored.size(); ++i)
      ASSERT_NEAR(stored[i], all[1536 - stored.size() + i], 1e-6) << i;
  }
}

TEST_F(WriterFixture, CountsDurationAndLevelsOfWholeBuffers) {
  auto writer = make(0);
  writer.createFile();
  for (uint32_t k = 0; k < 3; ++k) {
    writer.writeFile(*slice(k, 512), at(k, 512));
    // Set after the write, so the last level, 0.75, does not reach the list checked below.
    writer.setAmplitude(0.25f * static_cast<float>(k + 1));
  }
  EXPECT_EQ(writer.totalFramesWritten(), 1536);
  // 1536 frames / 48000 Hz = 0.032 s.
  EXPECT_DOUBLE_EQ(writer.duration(), 0.032);
  // Each write records the level metered before it.
  EXPECT_EQ(writer.amplitudeArray(), (std::vector<float>{0, 0.25f, 0.5f}));
  EXPECT_EQ(writer.description(), "url: " + path + ", channel: 0, file is open: true");
  writer.close();
  EXPECT_TRUE(writer.amplitudeArray().empty());
  EXPECT_EQ(writer.file(), nullptr);
  // A closed writer writes nothing and counts nothing.
  writer.writeFile(*slice(3, 512), at(3, 512));
  EXPECT_EQ(writer.totalFramesRead(), 1536u);
  EXPECT_EQ(taptest::readChannel0(path).size(), 1536u);
}

TEST_F(WriterFixture, AFailedWriteIsThrownAndLeavesTheLevelAlone) {
  auto writer = make(0);
  writer.createFile();
  writer.setAmplitude(0.5f);
  // The failure is tied to the path and lasts until it is cleared with nullopt.
  platform::audio::AVAudioFile::injectWriteFailure(path, -36);
  EXPECT_THROW(writer.updateAmplitude(*slice(0, 512), at(0, 512), true), AudioError);
  platform::audio::AVAudioFile::injectWriteFailure(path, std::nullopt);
  EXPECT_EQ(writer.amplitude(), 0.5f);
  // Frames are counted as read even when the write throws; the written count and the list of
  // levels do not move.
  EXPECT_EQ(writer.totalFramesRead(), 512u);
  EXPECT_EQ(writer.totalFramesWritten(), 0);
  EXPECT_TRUE(writer.amplitudeArray().empty());

  // Without writing, the level is the mean of the channels' RMS.
  auto stereo = audiotest::makeBuffer({std::vector<float>(64, 0.5f), std::vector<float>(64, -1)});
  // A constant 0.5 has an RMS of 0.5 and a constant -1 has 1, so the mean is 0.75.
  writer.updateAmplitude(*stereo, at(0, 64), false);
  EXPECT_FLOAT_EQ(writer.amplitude(), 0.75f);
}

TEST_F(WriterFixture, OpeningFailuresAreLoggedAndClosingAnUnopenedWriterSaysSo) {
  LogCapture capture;
  WriteableFile badType(folder.string() + "/take.xyz", taptest::int24Mono(rate), 2, 0);
  // An opening failure does not throw: it leaves one log entry and a null file, and later writes
  // are ignored without counting.
  badType.createFile();
  EXPECT_EQ(badType.file(), nullptr);
  EXPECT_EQ(capture.entries().size(), 1u);
  badType.writeFile(*slice(0, 64), at(0, 64));
  EXPECT_EQ(badType.totalFramesRead(), 0u);
  badType.close();
  EXPECT_TRUE(capture.contains(
      "recorded duration is 0.0 initial timestamp is nil totalFramesRead 0 file.length nil"));
  EXPECT_EQ(badType.description(),
            "url: " + folder.string() + "/take.xyz, channel: 2, file is open: false");
}
