/*
 * Tests peak search, fading, normalizing, reversing and copying out of samples on small buffers
 * built in memory. Expected values are mostly worked out by hand from frame counts; one test
 * instead compares peak with a plain scan written out beside it. Pointer comparison matters here:
 * fade and normalize hand back the buffer they were given when there is nothing to do, and fade
 * returns null for times it can't turn into frames.
 */
#include "VoradEri/AudioFiles/AVAudioPCMBufferProcessing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/VoradEri/AudioBufferTestSupport.h"

namespace {

using namespace VoradEri;
using audiotest::makeBuffer;
using audiotest::samplesOf;

TEST(BufferPeak, FindsTheLoudestBlockOf512Frames) {
  // 1000 frames split into a block at 0 and a partial one at 512. Frame 700 lies in the second,
  // and the result gives the block's start, not the sample's own place. The negative sample counts
  // by its magnitude.
  std::vector<float> mono(1000, 0.1f);
  mono[700] = -0.8f;
  auto result = peak(*makeBuffer({mono}, 44100));
  ASSERT_TRUE(result);
  EXPECT_FLOAT_EQ(result->amplitude, 0.8f);
  EXPECT_EQ(result->framePosition, 512);
  EXPECT_DOUBLE_EQ(result->time, 512.0 / 44100);

  // Fewer than 512 frames still form a block that is searched.
  std::vector<float> shortOne(100, 0.0f);
  shortOne[42] = 0.3f;
  result = peak(*makeBuffer({shortOne}));
  EXPECT_EQ(result->framePosition, 0);
  EXPECT_FLOAT_EQ(result->amplitude, 0.3f);
}

// Frames 10 and 600 fall in the blocks at 0 and 512 with equal peaks, so the first stays. Frame
// 1100 of the other channel lies in the block at 1024 and is louder than both.
TEST(BufferPeak, TiesKeepTheEarlierBlockAndLoudestChannelCounts) {
  std::vector<float> left(1200, 0.0f), right(1200, 0.0f);
  left[10] = 0.5f;
  left[600] = 0.5f;  // equal, later block
  right[1100] = 0.9f;
  EXPECT_EQ(peak(*makeBuffer({left, std::vector<float>(1200, 0.0f)}))->framePosition, 0);
  auto result = peak(*makeBuffer({left, right}));
  EXPECT_EQ(result->framePosition, 1024);
  EXPECT_FLOAT_EQ(result->amplitude, 0.9f);
}

// The block scan agrees with the plain definition wherever the loudest
// sample, a NaN or an infinity falls within a block, planar or interleaved.
TEST(BufferPeak, AgreesWithTheDefinitionWhereverTheLoudestSampleFalls) {
  using namespace platform::audio;
  // 1573 frames give three full blocks and a last one of 37, so both block sizes are covered.
  const uint32_t frames = 3 * 512 + 37;
  struct Case {
    uint32_t at;
    float loud;
    bool nanBeside;
  };
  // The places include the first and last frame of the buffer and both sides of the block border
  // at 511 and 512. The background never exceeds 0.3, so the planted sample is the loudest in each
  // case.
  const Case cases[] = {{0, 0.9f, false},    {1, -0.9f, true},  {3, 0.7f, false},
                        {509, -0.95f, true}, {511, 0.8f, false}, {512, 0.6f, true},
                        {frames - 1, 0.99f, true}, {700, INFINITY, false}};
  for (const auto& c : cases) {
    audiotest::Channels channels(2, std::vector<float>(frames));
    for (uint32_t f = 0; f < frames; ++f) {
      channels[0][f] = 0.3f * std::sin(0.01f * static_cast<float>(f));
      channels[1][f] = -0.2f * std::cos(0.013f * static_cast<float>(f));
    }
    channels[1][c.at] = c.loud;
    // The NaN goes into the other channel one frame away, which puts it close to the loud sample
    // in interleaved memory. For frame 512 it lands in frame 511, in the block before.
    if (c.nanBeside) channels[0][c.at > 0 ? c.at - 1 : c.at + 1] = NAN;
    // The definition: per block of 512 and channel, the largest magnitude
    // (a partial block starting from 0), NaNs never winning.
    float best = -10000.0f;
    int position = 0;
    for (uint32_t start = 0; start < frames; start += 512)
      for (const auto& channel : channels) {
        const uint32_t end = std::min(start + 512, frames);
        float amplitude = end - start < 512 ? 0.0f : -10000.0f;
        // A comparison with NaN is false, so a NaN never replaces the running maximum.
        for (uint32_t f = start; f < end; ++f)
          if (std::fabs(channel[f]) > amplitude) amplitude = std::fabs(channel[f]);
        // The strict comparison keeps the earlier block, and within a block the earlier channel,
        // when amplitudes are equal.
        if (amplitude > best) {
          best = amplitude;
          position = static_cast<int>(start);
        }
      }
    auto planar = peak(*makeBuffer(channels));
    ASSERT_TRUE(planar);
    // Compared exactly, without a tolerance: peak picks an existing sample and does no arithmetic
    // that could round. Infinity also compares equal to itself.
    EXPECT_EQ(planar->amplitude, best) << c.at;
    EXPECT_EQ(planar->framePosition, position) << c.at;

    auto interleaved = AVAudioPCMBuffer::make(
        AVAudioFormat::withCommonFormat(AVAudioCommonFormat::pcmFormatFloat32, 44100, 2, true),
        frames);
    // An interleaved buffer has one plane, where sample ch of frame f lies at 2 * f + ch. Frame 3
    // of the second channel is element 7.
    for (uint32_t f = 0; f < frames; ++f)
      for (int ch = 0; ch < 2; ++ch) interleaved->floatChannelData()[0][2 * f + ch] = channels[ch][f];
    interleaved->setFrameLength(frames);
    auto fromInterleaved = peak(*interleaved);
    EXPECT_EQ(fromInterleaved->amplitude, best) << c.at;
    EXPECT_EQ(fromInterleaved->framePosition, position) << c.at;
  }
}

TEST(BufferPeak, NoneForAnEmptyBufferWhateverItsCapacity) {
  // The samples stay in memory when the length is set to 0, so a search that went by capacity
  // would find 0.5.
  auto buffer = makeBuffer({{0.5f, 0.5f}}, 44100, 100);
  buffer->setFrameLength(0);
  EXPECT_FALSE(peak(*buffer));
}

TEST(BufferFloatChannelData, CopiesFrameLengthSamplesPerChannel) {
  auto buffer = makeBuffer({{1, 2, 3}, {4, 5, 6}}, 44100, 10);
  EXPECT_EQ(toFloatChannelData(*buffer), (FloatChannelData{{1, 2, 3}, {4, 5, 6}}));
}

TEST(BufferFloatChannelData, InterleavedBufferIsReadWithinItsOnePlane) {
  using namespace platform::audio;
  auto format =
      AVAudioFormat::withCommonFormat(AVAudioCommonFormat::pcmFormatFloat32, 44100, 2, true);
  auto buffer = AVAudioPCMBuffer::make(format, 3);
  float* plane = buffer->floatChannelData()[0];
  // The plane holds 0 to 5, so the first channel owns the even places and the second the odd ones.
  // Reversing has to move whole frames; turning the plane around would swap the channels.
  for (int i = 0; i < 6; ++i) plane[i] = static_cast<float>(i);
  buffer->setFrameLength(3);
  EXPECT_EQ(toFloatChannelData(*buffer), (FloatChannelData{{0, 2, 4}, {1, 3, 5}}));
  EXPECT_EQ(toFloatChannelData(*reverse(*buffer)), (FloatChannelData{{4, 2, 0}, {5, 3, 1}}));
}

TEST(BufferFade, NothingToFadeAnswersTheSameBuffer) {
  auto buffer = makeBuffer({{1, 1, 1}});
  // Compares shared pointers, so it is the same object that must come back, not an equal copy. NaN
  // and negative times count as no fade, like 0.
  EXPECT_EQ(fade(buffer, 0, 0, true), buffer);
  EXPECT_EQ(fade(buffer, NAN, -1, false), buffer);
}

TEST(BufferFade, LinearFadeInScalesFrameKByKPlusOneOverWindow) {
  auto buffer = makeBuffer({std::vector<float>(50000, 1.0f)}, 44100);
  auto faded = fade(buffer, 1.0, 0, true);
  ASSERT_TRUE(faded);
  ASSERT_NE(faded, buffer);
  const float* out = faded->floatChannelData()[0];
  // The window is 1 s, or 44100 frames. Frame 0 gets 1/44100 rather than 0, and frame 44099
  // reaches 1, so the unfaded rest joins on without a step.
  for (int k : {0, 1, 100, 22049, 44099}) EXPECT_NEAR(out[k], (k + 1) / 44100.0, 1e-6) << k;
  EXPECT_EQ(out[44100], 1.0f);
  EXPECT_EQ(out[49999], 1.0f);
  EXPECT_EQ(buffer->floatChannelData()[0][0], 1.0f);  // source untouched
}

TEST(BufferFade, StereoChannelsOfOneFrameShareTheirGain) {
  auto faded = fade(makeBuffer({std::vector<float>(4410, 1.0f), std::vector<float>(4410, 1.0f)}),
                    0.1, 0, true);
  auto samples = samplesOf(*faded);
  EXPECT_EQ(samples[0], samples[1]);
  // 0.1 s is 4410 frames, the whole buffer, so its last frame has arrived at full gain.
  EXPECT_NEAR(samples[0][4409], 1.0f, 1e-4);
}

TEST(BufferFade, ExponentialFadeOutStartsFromOneAfterLoutAndEndsAtItsEndValue) {
  auto faded = fade(makeBuffer({std::vector<float>(100, 1.0f)}, 100), 0, 0.5, false);
  const float* out = faded->floatChannelData()[0];
  // Lout = 100 − 50 = 50: frames up to 50 are copied, the 49 later ones fall
  // by 0.04 in all, the last of them at 0.04 itself.
  EXPECT_EQ(out[50], 1.0f);
  // The first faded frame is one of 49 equal ratios down, about 0.936.
  EXPECT_NEAR(out[51], std::pow(0.04, 1.0 / 49), 1e-6);
  EXPECT_NEAR(out[99], 0.04f, 1e-6);
}

// A cut with a fade clicks when the gain jumps where a window ends: sample by
// sample, the gain may change no more than one step of its own curve.
TEST(BufferFade, EveryCurveMeetsItsEndsWithoutAJump) {
  // The two floats are the gain expected just after the fade-in window and at the buffer's last
  // frame. An exponential fade-out stops at 0.04, a linear one at 0.
  struct Case {
    double in, out;
    bool linear;
    float firstOutsideIn, last;
  };
  for (const auto& c : std::vector<Case>{{0.1, 0, false, 1.0f, 1.0f},
                                         {0.1, 0, true, 1.0f, 1.0f},
                                         {0, 0.1, false, 1.0f, 0.04f},
                                         {0, 0.1, true, 1.0f, 0.0f},
                                         {0.1, 0.1, false, 1.0f, 0.04f}}) {
    SCOPED_TRACE(testing::Message() << "in " << c.in << " out " << c.out << " linear " << c.linear);
    // The input is 1.0 throughout, so the output samples are the gain curve itself.
    auto faded = fade(makeBuffer({std::vector<float>(10000, 1.0f)}, 44100), c.in, c.out, c.linear);
    ASSERT_TRUE(faded);
    const float* gain = faded->floatChannelData()[0];
    if (c.in > 0) {
      EXPECT_EQ(gain[4409], 1.0f);  // the window's last frame
      EXPECT_EQ(gain[4410], c.firstOutsideIn);
      EXPECT_NEAR(gain[0], c.linear ? 1 / 4410.0 : 0.01 * std::pow(100, 1 / 4410.0), 1e-6);
    }
    EXPECT_NEAR(gain[9999], c.last, 1e-6);
    double largestStepInDecibels = 0;
    // Gains of 0.001 or less are left out, because the ratio grows without bound as the linear
    // fade nears 0 and its logarithm would then say nothing about a click.
    for (int f = 1; f < 10000; ++f)
      if (gain[f] > 1e-3f && gain[f - 1] > 1e-3f)
        largestStepInDecibels = std::max(largestStepInDecibels,
                                         std::fabs(20 * std::log10(double(gain[f]) / gain[f - 1])));
    // One step of the steepest curve here: 40 dB over 4410 frames, or the
    // linear ramp's last steps near silence.
    EXPECT_LT(largestStepInDecibels, 7.0);
    // The exponential fade-in climbs 40 dB in 4410 frames, about 0.009 dB a step, so 0.02 leaves
    // room for rounding but not for a jump.
    if (!c.linear) {
      EXPECT_LT(largestStepInDecibels, 0.02);
    }
  }
}

TEST(BufferFade, FadeOutLongerThanTheBufferCoversAllButFrameZero) {
  // 0.5 s is 22050 frames, exactly the buffer's length, so the last frame copied unchanged works
  // out as frame 0.
  auto faded = fade(makeBuffer({std::vector<float>(22050, 1.0f)}, 44100), 0, 0.5, true);
  const float* out = faded->floatChannelData()[0];
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_LT(out[1], 1.0f);
}

TEST(BufferFade, TimesWithoutAFrameCountAreRejected) {
  auto buffer = makeBuffer({{1, 1, 1}});
  // Null marks a time that can't be expressed as a frame count, unlike the case of nothing to
  // fade, which returns the buffer itself.
  EXPECT_EQ(fade(buffer, INFINITY, 0, true), nullptr);
  EXPECT_EQ(fade(buffer, 1e300, 0, false), nullptr);
  // A NaN beside a positive time fades only on the positive side.
  EXPECT_NE(fade(buffer, 1.0, NAN, true), nullptr);
}

TEST(BufferNormalize, ScalesToPeakOne) {
  // One factor serves both channels: the peak of 0.5 gives 2, so 0.1 becomes 0.2 and the balance
  // between the channels is kept.
  auto normalized = normalize(makeBuffer({{0.5f, -0.25f}, {0.1f, 0.0f}}));
  EXPECT_EQ(samplesOf(*normalized), (audiotest::Channels{{1.0f, -0.5f}, {0.2f, 0.0f}}));
}

TEST(BufferNormalize, EmptyOrSilentBufferIsAnsweredAsItIs) {
  // A peak of 0 has no factor that would bring it to 1, so the buffer comes back as the same
  // object.
  auto silent = makeBuffer({{0.0f, 0.0f}});
  EXPECT_EQ(normalize(silent), silent);
  auto empty = makeBuffer({{0.5f}});
  empty->setFrameLength(0);
  EXPECT_EQ(normalize(empty), empty);
}

TEST(BufferReverse, ReversesFramesInEveryChannelKeepingCapacity) {
  // With 3 frames in a capacity of 8, reversing must go by the length; going by capacity would
  // bring unused samples to the front.
  auto reversed = reverse(*makeBuffer({{1, 2, 3}, {4, 5, 6}}, 44100, 8));
  EXPECT_EQ(samplesOf(*reversed), (audiotest::Channels{{3, 2, 1}, {6, 5, 4}}));
  EXPECT_EQ(reversed->frameCapacity(), 8u);
}

}  // namespace
