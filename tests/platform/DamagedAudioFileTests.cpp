// Audio files damaged after they were written: opening them gives an error
// or what data they still hold, never undefined behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioError.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/files/MediaDecoder.h"
#include "tests/support/TemporaryFolder.h"

using namespace platform::audio;

namespace {

// A 200-frame stereo AIFF of 24-bit samples, as the stand-in writes it.
std::vector<char> writtenAIFF(const std::string& path) {
  {
    AudioSettings settings{{AVFormatIDKey, int64_t{0x6C70636D}},
                           {AVSampleRateKey, 8000.0},
                           {AVNumberOfChannelsKey, int64_t{2}},
                           {AVLinearPCMBitDepthKey, int64_t{24}}};
    auto file = AVAudioFile::forWriting(path, settings);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 200);
    buffer->setFrameLength(200);
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t i = 0; i < 200; ++i)
        buffer->floatChannelData()[c][i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
    EXPECT_FALSE(file->write(*buffer));
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// With its sound-data chunk renamed, the sound-file library refuses the file
// and the media decoder opens it as a stream without one frame: reading it
// must answer no frames rather than copy from a buffer that never held any.
TEST(DamagedAudioFile, AIFFWithoutSoundDataChunkReadsNoFrames) {
  testsupport::TemporaryFolder folder;
  const std::string path = (folder.path() / "damaged.aiff").string();
  std::vector<char> bytes = writtenAIFF(path);
  std::string text(bytes.begin(), bytes.end());
  const auto chunk = text.find("SSND");
  ASSERT_NE(chunk, std::string::npos);
  bytes[chunk] = '\xAC';
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));

  if (auto decoder = MediaDecoder::open(path)) {
    std::vector<double> frames(64 * decoder->format().mChannelsPerFrame);
    auto read = decoder->read(frames.data(), 64);
    EXPECT_TRUE(!read || *read == 0);
  }
  try {
    auto file = AVAudioFile::forReading(path);
    auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), 64);
    auto error = file->read(*buffer);
    EXPECT_TRUE(error || buffer->frameLength() == 0);
  } catch (const AudioError&) {
  }
}
