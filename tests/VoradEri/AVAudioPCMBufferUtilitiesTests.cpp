/*
 * Tests copying, appending, cutting, silence detection, digesting and loading of sample buffers.
 * Sources are mostly filled with their own frame numbers, so the values that arrive tell which
 * range was taken. The cases probe the difference between a buffer's length and its capacity:
 * copies stop at the free space, cuts may be given more capacity than data, and the digest covers
 * what lies beyond the length.
 */
#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace VoradEri;
using audiotest::makeBuffer;
using audiotest::samplesOf;
using platform::audio::AVAudioFormat;
using platform::audio::AVAudioPCMBuffer;

// Sample i holds from + i. A float holds whole numbers exactly up to 2^24, so the largest source
// here, 88200 frames, is still exact.
std::vector<float> counting(size_t n, float from = 0) {
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = from + static_cast<float>(i);
  return values;
}

TEST(BufferCopy, CopiesTheSmallestOfFreeSpaceRequestAndAvailable) {
  struct Case {
    uint32_t receiverFrames, capacity, sourceFrames, offset, count, copied;
  };
  // A count of 0 sets no limit: with 60 of 100 frames used, 40 of the 50 source frames fit. From
  // offset 30, only 20 remain although 100 are asked for. An offset at or far past the end copies
  // nothing, which an unsigned subtraction without a check would turn into a huge remainder.
  for (auto c :
       {Case{60, 100, 50, 0, 0, 40}, Case{0, 100, 50, 30, 100, 20}, Case{0, 100, 50, 50, 0, 0},
        Case{0, 100, 50, 4000000000u, 0, 0}, Case{100, 100, 50, 0, 0, 0}}) {
    auto receiver = makeBuffer({std::vector<float>(c.receiverFrames, -1)}, 44100, c.capacity);
    auto source = makeBuffer({counting(c.sourceFrames)});
    EXPECT_EQ(copy(*receiver, *source, c.offset, c.count), c.copied) << c.offset;
    EXPECT_EQ(receiver->frameLength(), c.receiverFrames + c.copied);
    if (c.copied > 0) {
      // Copied frames go after those already there, starting at the receiver's old length.
      EXPECT_EQ(receiver->floatChannelData()[0][c.receiverFrames], static_cast<float>(c.offset));
      EXPECT_EQ(receiver->floatChannelData()[0][c.receiverFrames + c.copied - 1],
                static_cast<float>(c.offset + c.copied - 1));
    }
  }
}

TEST(BufferCopy, RefusesBuffersOfAnotherFormat) {
  auto receiver = makeBuffer({{0}}, 44100, 10);
  // A different sample rate, and on the next line a different channel count, is enough to refuse.
  EXPECT_EQ(copy(*receiver, *makeBuffer({{1, 2}}, 48000)), 0u);
  EXPECT_EQ(copy(*receiver, *makeBuffer({{1, 2}, {3, 4}}, 44100)), 0u);
}

TEST(BufferAppend, AppendsARangeAndRefusesOneOutsideTheSource) {
  auto receiver = makeBuffer({{9}}, 44100, 4);
  auto source = makeBuffer({counting(5)});
  // Offset 2 and count 3 take frames 2, 3 and 4, which fill the capacity of 4 exactly.
  append(*receiver, *source, 2, 3);
  EXPECT_EQ(samplesOf(*receiver), (audiotest::Channels{{9, 2, 3, 4}}));
  append(*receiver, *source, 0, 1);                                          // no room left
  append(*makeBuffer({{0}}, 44100, 100), *source, 4000000000u, 400000000u);  // wraps 32 bits
  EXPECT_EQ(receiver->frameLength(), 4u);
}

TEST(BufferExtract, CutsTheTimeRange) {
  auto twoSeconds = makeBuffer({counting(88200)}, 44100);
  auto second = extract(*twoSeconds, 1.0, 0.0);  // end 0 means the end
  ASSERT_TRUE(second);
  EXPECT_EQ(second->frameLength(), 44100u);
  EXPECT_EQ(second->floatChannelData()[0][0], 44100.0f);
  EXPECT_EQ(extract(*twoSeconds, 0, 0)->frameLength(), 88200u);

  auto pastTheEnd = extract(*twoSeconds, 1.5, 3.0);
  // The capacity follows the range asked for, 1.5 s or 66150 frames, while the length counts the
  // 0.5 s of data that exists.
  EXPECT_EQ(pastTheEnd->frameCapacity(), 66150u);
  EXPECT_EQ(pastTheEnd->frameLength(), 22050u);
}

TEST(BufferExtract, EmptyReversedOrUnrepresentableRangesGiveNone) {
  auto buffer = makeBuffer({counting(44100)}, 44100);
  // The last pair asks for 1e6 s, which is 4.41e10 frames at 44100 Hz, more than a 32-bit frame
  // count can hold.
  for (auto [start, end] : std::vector<std::pair<double, double>>{
           {0.5, 0.5}, {0.8, 0.2}, {NAN, 0.5}, {0, INFINITY}, {-5, 0.5}, {0, 1e6}})
    EXPECT_FALSE(extract(*buffer, start, end)) << start << " " << end;
  EXPECT_TRUE(extract(*buffer, -0.00001, 0.5));  // truncates to frame 0
}

TEST(BufferSuffixAndPrefix, TakeTheEndsOfTheData) {
  auto buffer = makeBuffer({counting(10)}, 44100, 20);
  EXPECT_FALSE(suffix(*buffer, 10));
  // The argument is the frame to start from, not how many to keep: 7 leaves the last three of ten.
  EXPECT_EQ(samplesOf(*suffix(*buffer, 7)), (audiotest::Channels{{7, 8, 9}}));
  EXPECT_EQ(suffix(*buffer, 0)->frameLength(), 10u);
  auto longPrefix = prefix(*buffer, 15);
  EXPECT_EQ(longPrefix->frameCapacity(), 15u);
  EXPECT_EQ(longPrefix->frameLength(), 10u);
  EXPECT_EQ(samplesOf(*prefix(*buffer, 2)), (audiotest::Channels{{0, 1}}));
  EXPECT_FALSE(prefix(*buffer, 0));
}

TEST(BufferSilence, LooksOnlyBelowTheFrameLength) {
  // Negative zero compares equal to zero and counts as silence; NaN does not.
  auto buffer = makeBuffer({{0.0f, -0.0f, 0.7f}});
  buffer->setFrameLength(2);
  EXPECT_TRUE(isSilent(*buffer));
  buffer->setFrameLength(3);
  EXPECT_FALSE(isSilent(*buffer));
  EXPECT_FALSE(isSilent(*makeBuffer({{0.0f, NAN}})));
}

TEST(BufferMD5, DigestsTheWholeCapacity) {
  auto buffer = makeBuffer({{0.0f, 0.0f}}, 44100, 4);
  const std::string full = md5(*buffer);
  EXPECT_EQ(full.size(), 32u);
  buffer->floatChannelData()[0][3] = 1.0f;  // beyond the frame length, still digested
  EXPECT_NE(md5(*buffer), full);
  auto ints = AVAudioPCMBuffer::make(
      AVAudioFormat::withCommonFormat(platform::audio::AVAudioCommonFormat::pcmFormatInt16, 44100,
                                      1, false),
      4);
  EXPECT_EQ(md5(*ints), "d41d8cd98f00b204e9800998ecf8427e");  // MD5 of no bytes
  // Four zero floats: the MD5 of 16 zero bytes.
  EXPECT_EQ(md5(*makeBuffer({{0, 0, 0, 0}})), "4ae71336e44bf9bf79d2752e234818a5");
}

TEST(BufferFromFile, ReadsTheWholeFileOrSaysWhyNot) {
  testsupport::TemporaryFolder folder;
  const std::string path = folder.string() + "/tone.wav";
  audiotest::writeFile(path, {audiotest::ramp(1000), audiotest::ramp(1000, 7)});
  auto buffer = VoradEri::makeBuffer(path);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(samplesOf(*buffer),
            (audiotest::Channels{audiotest::ramp(1000), audiotest::ramp(1000, 7)}));

  EXPECT_FALSE(VoradEri::makeBuffer(folder.string() + "/missing.wav"));
  // A file that is missing gives no buffer, but one that opens and then fails to read throws. The
  // injection is keyed by path in static state, so it is cleared at the end.
  platform::audio::AVAudioFile::injectReadFailure(path, platform::audio::kAudio_ParamError);
  EXPECT_THROW(VoradEri::makeBuffer(path), platform::audio::AudioError);
  platform::audio::AVAudioFile::injectReadFailure(path, std::nullopt);
}

}  // namespace
