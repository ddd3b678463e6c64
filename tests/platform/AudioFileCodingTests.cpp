// The block roads of the audio-file stand-ins must give exactly what the
// road through doubles gives: the same narrowing (half away from zero,
// clipped), the same bytes on disk.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/audio/files/PCMSampleCoding.h"
#include "platform/audio/files/SoundFile.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace platform::audio;

// Values around every rounding tie, both clipping edges and the extremes.
std::vector<float> trickyValues(int bits) {
  // One step of an integer sample when full scale is 1.0: 2^(1 - bits), so 1/128 for 8 bits and
  // 1/32768 for 16.
  const double step = std::ldexp(1.0, 1 - bits);
  std::vector<float> values{0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, NAN, INFINITY, -INFINITY};
  // Each k is a number of whole steps and each fraction a place between two of them. With k = 1
  // and 0.5 the value is 1.5 steps, a tie; 0.4999 and 0.5001 sit just beside it and must go
  // opposite ways.
  for (double k : {0.0, 1.0, 2.0, 100.0, 1000.5, -1.0, -2.0, -100.0})
    for (double frac : {0.5, 0.25, 0.75, 0.4999, 0.5001})
      values.push_back(static_cast<float>((k + frac) * step));
  // The tie at the upper clipping edge. For 16 bits this is 32767.5 steps, which rounds up to
  // 32768 and must be clipped to 32767. For 32 bits a float can't hold the difference and the
  // value becomes 1.0 itself.
  values.push_back(static_cast<float>(1.0 - step / 2));
  // The tie at the lower edge: -32767.5 steps for 16 bits, which goes away from zero to -32768 and
  // still fits.
  values.push_back(static_cast<float>(-1.0 + step / 2));
  return values;
}

// Describes packed mono linear PCM. A caller that raises the channel count must also set the bytes
// per frame and per packet again, since they are worked out here for one channel.
AudioStreamBasicDescription integerFormat(int bits, bool big, bool isSigned = true) {
  AudioStreamBasicDescription d;
  d.mSampleRate = 44100;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kAudioFormatFlagIsPacked | (isSigned ? kAudioFormatFlagIsSignedInteger : 0u) |
                   (big ? kAudioFormatFlagIsBigEndian : 0u);
  d.mBitsPerChannel = static_cast<uint32_t>(bits);
  d.mChannelsPerFrame = 1;
  d.mFramesPerPacket = 1;
  d.mBytesPerFrame = d.mBytesPerPacket = static_cast<uint32_t>(bits / 8);
  return d;
}

TEST(PCMSampleCoding, IntegerBlocksCodeAsDoublesDo) {
  for (int bits : {8, 16, 24, 32}) {
    for (bool big : {false, true}) {
      for (bool isSigned : {true, false}) {
        // Unsigned samples are tried at 8 bits alone; the deeper formats run signed.
        if (!isSigned && bits != 8) continue;
        SCOPED_TRACE(testing::Message() << bits << " bits, big " << big << ", signed " << isSigned);
        const auto format = integerFormat(bits, big, isSigned);
        // Left-justified 32-bit values of every depth, narrowed to `bits`.
        std::vector<int32_t> ints;
        for (int64_t v : {0LL, 1LL, -1LL, 0x7FFFFFFFLL, -0x80000000LL, 0x12345678LL, -0x12345678LL,
                          0x00008000LL, -0x00008000LL, 0x00800000LL, 0x7FFF8000LL, -0x7FFF8000LL})
          ints.push_back(static_cast<int32_t>(v));
        // Every depth's ties and their neighbours, enough of them that the
        // vectorised loop, not only its scalar tail, meets each.
        for (int shift : {8, 16, 24})
          for (int64_t k = -3; k <= 3; ++k)
            for (int64_t off = -1; off <= 1; ++off)
              ints.push_back(static_cast<int32_t>((k << shift) + (int64_t{1} << (shift - 1)) + off));
        // There are 75 values by now: 12 picked by hand and 63 around the ties. A shift of 16, for
        // example, gives 0x8000 at k = 0, which is half a 16-bit step, together with the values
        // one below and one above it.
        std::vector<double> doubles(ints.size());
        // Dividing by 2^31 brings the left-justified integers into the range from -1 up to, but
        // not including, 1. A double holds each quotient exactly, so both encoders start from the
        // same number and any difference in bytes comes from the coding.
        for (size_t i = 0; i < ints.size(); ++i) doubles[i] = ints[i] / 2147483648.0;
        std::vector<uint8_t> fromInts(ints.size() * bits / 8), fromDoubles(fromInts.size());
        PCMSampleCoding::encodeInt(format, ints.data(), ints.size(), fromInts.data());
        PCMSampleCoding::encode(format, doubles.data(), doubles.size(), fromDoubles.data());
        EXPECT_EQ(fromInts, fromDoubles);
        std::vector<int32_t> back(ints.size());
        std::vector<double> backDoubles(ints.size());
        // Decoded integers come back left-justified in 32 bits whatever the depth, which is why
        // the same division by 2^31 must give exactly the decoded doubles.
        PCMSampleCoding::decodeInt(format, fromInts.data(), ints.size(), back.data());
        PCMSampleCoding::decode(format, fromInts.data(), ints.size(), backDoubles.data());
        for (size_t i = 0; i < ints.size(); ++i)
          EXPECT_EQ(back[i] / 2147483648.0, backDoubles[i]) << i;
      }
    }
  }
}

TEST(SoundFileWrite, FloatBlocksWriteTheBytesDoublesWrite) {
  testsupport::TemporaryFolder folder;
  // Reads a whole file as raw bytes, so the comparison below covers the headers as well as the
  // samples.
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  for (int bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    const auto values = trickyValues(bits);
    // Widening a float to a double is exact, so the two writers are given equal values, infinities
    // and not-a-number included.
    const std::vector<double> widened(values.begin(), values.end());
    const auto format = integerFormat(bits, true);
    const std::string a = folder.string() + "/a" + std::to_string(bits) + ".aif";
    const std::string b = folder.string() + "/b" + std::to_string(bits) + ".aif";
    AudioError error;
    {
      // Both files live in this inner block, so that they are gone before their bytes are read
      // back and compared.
      auto viaDoubles = SoundFile::create(a, kAudioFileAIFFType, format);
      auto viaFloats = SoundFile::create(b, kAudioFileAIFFType, format, false);
      ASSERT_TRUE(viaDoubles->write(widened.data(), static_cast<int64_t>(widened.size()), &error));
      ASSERT_TRUE(
          viaFloats->writeFloat(values.data(), static_cast<int64_t>(values.size()), &error));
    }
    EXPECT_EQ(bytes(a), bytes(b));
  }
}

// Reading: floats and planes (in blocks, across their edges, and again
// after seeking back) are exactly the doubles narrowed, for the depths with
// a road of their own and one without, in both byte orders.
TEST(SoundFileRead, FloatAndPlaneRoadsGiveWhatDoublesGive) {
  testsupport::TemporaryFolder folder;
  // 16421 frames, two runs of 8192 and a remainder of 37, so that the length is no multiple of the
  // block.
  const int64_t frames = 2 * 8192 + 37;
  for (int bits : {16, 24}) {
    for (bool big : {false, true}) {
      for (uint32_t channels : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, big " << big << ", " << channels << " ch");
        auto format = integerFormat(bits, big);
        format.mChannelsPerFrame = channels;
        // The format was built for one channel, so the frame size is set again: three channels of
        // 24 bits take 9 bytes.
        format.mBytesPerFrame = format.mBytesPerPacket = channels * static_cast<uint32_t>(bits / 8);
        const std::string path = folder.string() + "/r" + std::to_string(bits) +
                                 (big ? "b" : "l") + std::to_string(channels) + (big ? ".aif" : ".wav");
        const double scale = std::ldexp(1.0, bits - 1);
        std::vector<double> written(static_cast<size_t>(frames) * channels);
        // Every sample is a whole number of steps, so it survives the file unchanged and can be
        // compared exactly. Each seventh one is an extreme: at i = 0 the largest positive value,
        // 32767/32768 for 16 bits, at i = 7 the lowest, -1.
        for (size_t i = 0; i < written.size(); ++i)
          written[i] = i % 7 == 0 ? (i % 2 ? -1.0 : (scale - 1) / scale)
                                  : std::round(std::sin(0.001 * i) * (scale - 1)) / scale;
        AudioError error;
        {
          auto file = SoundFile::create(path, big ? kAudioFileAIFFType : kAudioFileWAVEType, format);
          ASSERT_TRUE(file->write(written.data(), frames, &error));
        }
        auto file = SoundFile::openForReading(path);
        std::vector<double> doubles(written.size());
        ASSERT_EQ(file->read(doubles.data(), frames, &error), frames);
        EXPECT_EQ(doubles, written);
        ASSERT_TRUE(file->seek(0));
        std::vector<float> floats(written.size());
        ASSERT_EQ(file->readFloat(floats.data(), frames, &error), frames);
        for (size_t i = 0; i < floats.size(); ++i)
          ASSERT_EQ(floats[i], static_cast<float>(doubles[i])) << i;
        // Planes from part way in, read in two pieces.
        ASSERT_TRUE(file->seek(5));
        // No sample can be -9, so a frame that the reads skip would show up in the comparison. The
        // first five frames keep this filling and aren't compared.
        std::vector<std::vector<float>> planes(channels, std::vector<float>(frames, -9.0f));
        std::vector<float*> at(channels);
        for (int64_t done = 5; done < frames;) {
          for (uint32_t c = 0; c < channels; ++c) at[c] = planes[c].data() + done;
          // Asks for 10000 frames and moves on by what was delivered. Starting at frame 5, a full
          // first read ends at 10005 and leaves 6416 for the second, so neither read begins or
          // ends on a multiple of 8192.
          const auto got = file->readPlanes(at.data(), 10000, &error);
          ASSERT_TRUE(got && *got > 0);
          done += *got;
        }
        // At the end of the file the answer is a count of zero, which is distinct from the empty
        // result of a failure.
        EXPECT_EQ(file->readPlanes(at.data(), 10, &error), 0);
        // Planes hold one channel each while the floats are interleaved: frame 5 of channel 1 in a
        // stereo file is floats[11].
        for (uint32_t c = 0; c < channels; ++c)
          for (int64_t f = 5; f < frames; ++f)
            ASSERT_EQ(planes[c][f], floats[f * channels + c]) << c << " " << f;
      }
    }
  }
}

}  // namespace
