#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "VoradEri/AudioFiles/AVURLAssetAudioFormat.h"
#include "VoradEri/AudioFiles/FormatConverter/FormatConverter.h"
#include "platform/audio/files/AVURLAsset.h"
#include "platform/audio/format/AudioError.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace VoradEri;
namespace audio = platform::audio;
namespace fs = std::filesystem;
using Error = FormatConverter::Error;

class CompressedConversionTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder.string() + "/" + name; }

  // Runs a conversion and waits for its one report (the asset road reports
  // from other threads).
  std::optional<Error> convert(const std::string& input, const std::string& output,
                               FormatConverter::Options options = FormatConverter::Options()) {
    auto done = std::make_shared<std::promise<std::optional<Error>>>();
    auto reports = std::make_shared<std::atomic<int>>(0);
    FormatConverter::create(input, output, options)
        ->start([done, reports](const std::optional<Error>& error) {
          if (reports->fetch_add(1) == 0) done->set_value(error);
        });
    auto future = done->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto result = future.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reports->load(), 1);
    return result;
  }

  audio::AudioStreamBasicDescription stored(const std::string& file) {
    auto format = audioFormat(*audio::AVURLAsset::assetWithURL(file));
    EXPECT_TRUE(format);
    return format ? format->streamDescription() : audio::AudioStreamBasicDescription{};
  }

  std::string bytes(const std::string& name) const { return audiotest::fileBytes(path(name)); }
  std::set<std::string> names() const { return audiotest::fileNames(folder.path()); }

  testsupport::TemporaryFolder folder;
};

TEST_F(CompressedConversionTest, PCMToAACInAnMPEG4File) {
  audiotest::writeFile(path("tone.wav"), {audiotest::ramp(44100)}, 96000);
  auto error = convert(path("tone.wav"), path("tone.m4a"));
  ASSERT_FALSE(error) << error->localizedDescription();
  auto format = stored(path("tone.m4a"));
  EXPECT_EQ(format.mFormatID, audio::kAudioFormatMPEG4AAC);
  EXPECT_EQ(format.mSampleRate, 48000);  // AAC is capped at 48 kHz
  EXPECT_EQ(format.mChannelsPerFrame, 1u);
  // The encoded file decodes again, about as long as the input.
  auto decoded = audio::AVAudioFile::forReading(path("tone.m4a"));
  EXPECT_NEAR(static_cast<double>(decoded->length()), 22050, 2100);
}

TEST_F(CompressedConversionTest, PCMToPCMThroughTheAssetWriterKeepsRateAndByteOrder) {
  audiotest::writeFile(path("in.caf"), {audiotest::ramp(1000), audiotest::ramp(1000)}, 96000, 0);
  FormatConverter::Options options("aif", std::nullopt, std::nullopt, std::nullopt);
  auto converter = FormatConverter::create(path("in.caf"), path("out.m4a"), options);
  std::promise<std::optional<Error>> done;
  // The output's extension routes to the asset road; the format decides the file type.
  converter->convertPCMToCompressed([&](const std::optional<Error>& e) { done.set_value(e); });
  auto error = done.get_future().get();
  ASSERT_FALSE(error) << error->localizedDescription();
  auto format = stored(path("out.m4a"));
  EXPECT_EQ(format.mFormatID, audio::kAudioFormatLinearPCM);
  EXPECT_EQ(format.mSampleRate, 96000);
  EXPECT_TRUE(format.isBigEndian());
  EXPECT_TRUE(format.isFloat());  // a 32-bit input depth means float
}

TEST_F(CompressedConversionTest, RefusalsBeforeAnythingIsWritten) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(100)});
  EXPECT_EQ(convert(path("in.wav"), path("out.mp4"))->localizedDescription(),
            "The output file format isn't able to be produced by this class.");
  EXPECT_FALSE(fs::exists(path("out.mp4")));
  std::ofstream(path("text.aif")) << "no audio here";
  // A linear-PCM name whose contents are no audio: no format to read.
  auto converter = FormatConverter::create(path("text.aif"), path("o.m4a"),
                                           FormatConverter::Options("m4a", {}, {}, {}));
  std::optional<Error> error;
  converter->convertPCMToCompressed([&](const std::optional<Error>& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "Unable to read the input file format.");
  EXPECT_FALSE(fs::exists(path("o.m4a")));
}

// The temporary WAVE file is a new file of its own: a file of the user's
// with the name a fixed scheme would give ("<output>_TEMP.wav") stays as it
// was, on success and on failure, and nothing is left behind.
TEST_F(CompressedConversionTest, CompressedToCompressedGoesThroughATemporaryWaveFile) {
  audiotest::writeFile(path("song.wav"), {audiotest::ramp(22050), audiotest::ramp(22050, 9)});
  ASSERT_FALSE(convert(path("song.wav"), path("song.m4a")));
  std::ofstream(path("again_TEMP.wav")) << "the user's own";
  FormatConverter::Options options;
  options.setBitRate(64000);
  auto error = convert(path("song.m4a"), path("again.m4a"), options);
  ASSERT_FALSE(error) << error->localizedDescription();
  EXPECT_EQ(stored(path("again.m4a")).mChannelsPerFrame, 2u);
  EXPECT_EQ(bytes("again_TEMP.wav"), "the user's own");
  EXPECT_EQ(names(),
            (std::set<std::string>{"song.wav", "song.m4a", "again.m4a", "again_TEMP.wav"}));
}

TEST_F(CompressedConversionTest, AFailingFirstStageReportsOnce) {
  std::ofstream(path("broken.mp3")) << "ID3 but nothing after";
  std::ofstream(path("out_TEMP.wav")) << "the user's own";
  auto error = convert(path("broken.mp3"), path("out.m4a"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription().rfind("Failed to convert input to PCM: ", 0), 0u);
  EXPECT_EQ(bytes("out_TEMP.wav"), "the user's own");
  EXPECT_EQ(names(), (std::set<std::string>{"broken.mp3", "out_TEMP.wav"}));
}

TEST_F(CompressedConversionTest, FailuresWhilePumpingReportOnceAndDeleteTheOutput) {
  audiotest::writeFile(path("long.wav"), {std::vector<float>(100000, 0.5f)});
  audio::AVAssetReader::injectReadFailure(path("long.wav"), audio::kAudioFileInvalidFileError, 2);
  auto error = convert(path("long.wav"), path("read.m4a"));
  audio::AVAssetReader::injectReadFailure(path("long.wav"), std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, audio::AVFoundationErrorDomain);
  EXPECT_FALSE(fs::exists(path("read.m4a")));

  audio::AVAssetWriter::injectAppendFailure(path("write.m4a"), audio::kAudioFileInvalidFileError,
                                            2);
  error = convert(path("long.wav"), path("write.m4a"));
  audio::AVAssetWriter::injectAppendFailure(path("write.m4a"), std::nullopt);
  ASSERT_TRUE(error);  // reported, not left hanging
  EXPECT_EQ(error->localizedDescription().rfind("Cannot Save", 0), 0u);
  EXPECT_FALSE(fs::exists(path("write.m4a")));
}

TEST_F(CompressedConversionTest, AssetAudioFormatFallsBackToTracks) {
  audiotest::writeFile(path("in.wav"), {audiotest::ramp(100)});
  EXPECT_EQ(stored(path("in.wav")).mBitsPerChannel, 16u);
  std::ofstream(path("nothing.mov")) << "no media";
  EXPECT_FALSE(audioFormat(*audio::AVURLAsset::assetWithURL(path("nothing.mov"))));
}

}  // namespace
