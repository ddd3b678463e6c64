#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include "platform/audio/files/AACFileEncoder.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/files/AVURLAsset.h"
#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/files/MediaDecoder.h"
#include "platform/audio/files/MediaModule.h"
#include "platform/audio/files/SoundFile.h"
#include "platform/audio/files/StreamResampler.h"
#include "tests/platform/MediaTestFiles.h"
#include "tests/support/TemporaryFolder.h"

using namespace platform::audio;

namespace {

// A second of a 1 kHz sine at half scale, mono 44.1 kHz.
std::vector<double> sine() {
  std::vector<double> samples(44100);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100);
  return samples;
}

using mediatest::writeAAC;
using mediatest::writeWave;

// Hides the module for one test and shows it again whatever happens.
struct HiddenMediaModule {
  HiddenMediaModule() { setMediaModuleHidden(true); }
  ~HiddenMediaModule() { setMediaModuleHidden(false); }
};

}  // namespace

TEST(MediaModule, IsFoundFromTheBuildTreeAndRefusesWhatIsNotIt) {
  ASSERT_NE(mediaCodecs(), nullptr) << mediaModuleError();
  EXPECT_EQ(mediaModuleError(), "");

  testsupport::TemporaryFolder folder{"media-module"};
  const std::string text = (folder.path() / "libvoraderi_ffmpeg.so").string();
  std::ofstream(text) << "not a shared object";
  Dl_info sndfile{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&sf_open), &sndfile), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {(folder.path() / "missing.so").string(), "missing.so"},
      {text, "libvoraderi_ffmpeg.so"},
      {sndfile.dli_fname, "has no media codecs"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(loadMediaModule(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Without the module, compressed files are unreadable and cannot be made, as
// any file the platform cannot decode; PCM files read and describe as before.
TEST(MediaModule, WhenMissingCompressedFilesFailAndPCMFilesStillWork) {
  testsupport::TemporaryFolder folder{"media-module"};
  const std::string wave = (folder.path() / "tone.wav").string();
  const std::string aac = (folder.path() / "tone.m4a").string();
  const auto samples = sine();
  writeWave(wave, samples);
  writeAAC(aac, samples);

  HiddenMediaModule hidden;
  EXPECT_EQ(mediaCodecs(), nullptr);
  try {
    AVAudioFile::forReading(aac);
    ADD_FAILURE() << "a compressed file opened without the media module";
  } catch (const AudioError& error) {
    EXPECT_EQ(error.code, kAudioFileInvalidFileError);
  }
  EXPECT_EQ(MediaDecoder::open(aac), nullptr);
  EXPECT_TRUE(mediaStreams(aac).empty());
  EXPECT_TRUE(AVURLAsset::assetWithURL(aac)->tracks().empty());
  std::string reason;
  EXPECT_EQ(AACFileEncoder::create((folder.path() / "new.m4a").string(), 44100, 1, 128000, &reason),
            nullptr);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(StreamResampler::make(44100, 1, 48000, 1), nullptr);

  auto tracks = AVURLAsset::assetWithURL(wave)->tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->mediaType, "soun");
  ASSERT_EQ(tracks[0]->formatDescriptions.size(), 1u);
  EXPECT_EQ(tracks[0]->formatDescriptions[0].mBitsPerChannel, 16u);
  auto file = SoundFile::openForReading(wave);
  std::vector<double> read(samples.size() + 10);
  AudioError error;
  ASSERT_EQ(file->read(read.data(), static_cast<int64_t>(read.size()), &error),
            static_cast<int64_t>(samples.size()));
  for (size_t i = 0; i < samples.size(); i += 97) EXPECT_NEAR(read[i], samples[i], 1.0 / 32768);
}

// The module's decoder gives back the tone its encoder made: same length
// within AAC's priming, and about the same level.
TEST(MediaModule, DecodesWhatItEncoded) {
  testsupport::TemporaryFolder folder{"media-module"};
  const std::string aac = (folder.path() / "tone.m4a").string();
  const auto samples = sine();
  writeAAC(aac, samples);
  auto decoder = MediaDecoder::open(aac);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->format().mFormatID, kAudioFormatMPEG4AAC);
  EXPECT_EQ(decoder->format().mChannelsPerFrame, 1u);
  std::vector<double> decoded;
  std::vector<double> block(4096);
  while (true) {
    auto got = decoder->read(block.data(), 4096);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    decoded.insert(decoded.end(), block.begin(), block.begin() + *got);
  }
  EXPECT_NEAR(static_cast<double>(decoded.size()), 44100, 2048);
  double energy = 0;
  for (size_t i = 4096; i < 40000; ++i) energy += decoded[i] * decoded[i];
  EXPECT_NEAR(std::sqrt(energy / (40000 - 4096)), 0.5 / std::sqrt(2.0), 0.02);
}
