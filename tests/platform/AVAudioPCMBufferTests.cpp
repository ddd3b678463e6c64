#include "platform/audio/format/AVAudioPCMBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace platform::audio;

// Small buffers and large ones (whose storage is mapped apart from the
// allocator) alike: every sample zero, even where an earlier buffer of the
// same size was written and freed, and each plane writable to its end.
TEST(AVAudioPCMBuffer, StandardFormatHasOneZeroedFloatPlanePerChannel) {
  for (const uint32_t frames : {16u, 1500007u}) {
    SCOPED_TRACE(frames);
    for (int round = 0; round < 3; ++round) {
      auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(48000, 2), frames);
      ASSERT_TRUE(buffer);
      EXPECT_EQ(buffer->frameCapacity(), frames);
      EXPECT_EQ(buffer->frameLength(), 0u);
      EXPECT_EQ(buffer->stride(), 1u);
      ASSERT_NE(buffer->floatChannelData(), nullptr);
      EXPECT_EQ(buffer->int16ChannelData(), nullptr);
      float* const* planes = buffer->floatChannelData();
      EXPECT_EQ(planes[1] - planes[0], std::ptrdiff_t{frames});
      for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(std::all_of(planes[c], planes[c] + frames, [](float v) { return v == 0.0f; }))
            << "round " << round << ", channel " << c;
        std::fill(planes[c], planes[c] + frames, 0.5f);  // every sample is writable
      }
    }
  }
}

TEST(AVAudioPCMBuffer, InterleavedFormatHasOnePlaneWithChannelStride) {
  auto format =
      AVAudioFormat::withCommonFormat(AVAudioCommonFormat::pcmFormatInt16, 44100, 2, true);
  auto buffer = AVAudioPCMBuffer::make(format, 4);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->stride(), 2u);
  EXPECT_EQ(buffer->planeCount(), 1u);
  ASSERT_NE(buffer->int16ChannelData(), nullptr);
  EXPECT_EQ(buffer->floatChannelData(), nullptr);
}

TEST(AVAudioPCMBuffer, RefusesWhatThePlatformRefuses) {
  auto standard = AVAudioFormat::standardFormat(44100, 2);
  EXPECT_FALSE(AVAudioPCMBuffer::make(nullptr, 10));
  EXPECT_FALSE(AVAudioPCMBuffer::make(standard, 0));
  // 2^32 - 1 frames of stereo float would take 32 GiB: refused, not attempted.
  EXPECT_FALSE(AVAudioPCMBuffer::make(standard, UINT32_MAX));
  AudioStreamBasicDescription aac{44100, kAudioFormatMPEG4AAC, 0, 0, 1024, 0, 2, 0, 0};
  EXPECT_FALSE(AVAudioPCMBuffer::make(AVAudioFormat::withStreamDescription(aac), 10));
}

// Committing frames ahead of writing changes no sample, in any plane, and
// stays within the capacity however far it is asked to reach.
TEST(AVAudioPCMBuffer, PreparingFramesKeepsEverySample) {
  const uint32_t frames = 100000;
  auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(44100, 2), frames);
  ASSERT_TRUE(buffer);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t f = 0; f < frames; f += 7) buffer->floatChannelData()[c][f] = float(f + c);
  buffer->prepareFrames(0, frames);
  buffer->prepareFrames(frames / 2, frames);
  buffer->prepareFrames(frames, 10);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t f = 0; f < frames; ++f)
      ASSERT_EQ(buffer->floatChannelData()[c][f], f % 7 == 0 ? float(f + c) : 0.0f) << c << " " << f;
}

TEST(AVAudioPCMBuffer, ALargeBufferGivesItsPagesBackWhenFreed) {
  // A buffer of a file's length has pages of its own, gone as soon as it
  // is freed: from the C library's heap they stayed in its arenas, where
  // buffers of other sizes fragmented them over a long session. A small
  // one still comes from the heap.
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto pageOf = [&](const void* at) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & ~uintptr_t(page - 1));
  };
  const auto mapped = [&](void* at) {
    unsigned char resident = 0;
    return ::mincore(at, static_cast<size_t>(page), &resident) == 0;
  };
  for (const uint32_t frames : {44100u, 1500007u}) {
    SCOPED_TRACE(frames);
    auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(44100, 2), frames);
    ASSERT_TRUE(buffer);
    float* const* planes = buffer->floatChannelData();
    planes[1][frames - 1] = 0.5f;
    void* first = pageOf(planes[0]);
    void* last = pageOf(planes[1] + frames - 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(planes[0]) % static_cast<uintptr_t>(page), 0u);
    ASSERT_TRUE(mapped(first));
    buffer.reset();
    EXPECT_FALSE(mapped(first));
    EXPECT_FALSE(mapped(last));
  }
}

TEST(AVAudioPCMBuffer, FrameLengthStaysWithinCapacity) {
  auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(44100, 1), 8);
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(buffer->setFrameLength(8));
  EXPECT_FALSE(buffer->setFrameLength(9));
  EXPECT_EQ(buffer->frameLength(), 8u);
}

TEST(AVAudioFormat, StreamDescriptionAndSettingsOfTheStandardFormat) {
  auto format = AVAudioFormat::standardFormat(44100, 2);
  const auto& d = format->streamDescription();
  EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
  EXPECT_EQ(d.mBitsPerChannel, 32u);
  EXPECT_EQ(d.mBytesPerFrame, 4u);
  EXPECT_TRUE(d.isFloat());
  EXPECT_TRUE(d.isNonInterleaved());
  auto settings = format->settings();
  EXPECT_EQ(settingNumber(settings, AVLinearPCMBitDepthKey), 32.0);
  EXPECT_EQ(settingNumber(settings, AVSampleRateKey), 44100.0);
  EXPECT_EQ(*AVAudioFormat::withStreamDescription(d), *format);
}

}  // namespace
