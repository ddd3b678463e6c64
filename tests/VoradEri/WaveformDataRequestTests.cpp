/*
 * Turns audio files into a fixed number of level points per channel and checks which points are
 * filled, where reading starts, and how cancelling and failures show. The test files are
 * staircases of constant steps, so a point that covers exactly one step must equal that step's
 * value. Synchronous requests return an optional that is empty on failure, while asynchronous ones
 * hand it to a callback on a given queue. Several tests also check that the file's own frame
 * position is put back afterwards.
 */
#include "VoradEri/AudioFiles/WaveformDataRequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using namespace VoradEri;
namespace audio = platform::audio;

class WaveformTest : public ::testing::Test {
 protected:
  // A mono float file whose frame f holds the value of its 10-frame slice, (f / 10 + 1) / 1000.
  std::shared_ptr<audio::AVAudioFile> steps(int64_t frames, int perStep = 10) {
    // With perStep 100, frame 550 holds (5 + 1) / 1000 = 0.006.
    std::vector<float> values(static_cast<size_t>(frames));
    for (int64_t f = 0; f < frames; ++f)
      values[static_cast<size_t>(f)] = static_cast<float>(f / perStep + 1) / 1000.0f;
    const std::string path = folder.string() + "/steps.caf";
    audiotest::writeFile(path, {values}, 44100, 0);
    return audio::AVAudioFile::forReading(path);
  }
  // The value of step number point, which is what that point should hold when its slice and the
  // step have the same length.
  static float level(int point) { return static_cast<float>(point + 1) / 1000.0f; }

  testsupport::TemporaryFolder folder;
};

TEST_F(WaveformTest, AtLeast64PointsOfEqualSlices) {
  // Ten points are asked for but 64 are given: 6400 / 64 = 100 frames per point, the same as the
  // step length.
  auto request = WaveformDataRequest::create(steps(6400, 100));
  auto data = request->getData(10);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), 1u);
  ASSERT_EQ((*data)[0].size(), 64u);
  EXPECT_NEAR((*data)[0][5], level(5), 1e-6);
}

TEST_F(WaveformTest, OffsetAndLengthChooseThePointsFilled) {
  // 1050 / 100 gives 10 whole frames per point, so point p covers step p and the last 50 frames
  // are left over.
  auto request = WaveformDataRequest::create(steps(1050));
  struct Case {
    std::optional<int64_t> offset, length;
    int first, end;
  };
  // Offset and length count points, not frames. 95 + 10 is cut off at 100, -5 starts at 0 and
  // still fills 3 points, and a length of 0 gives data that is all zeros.
  for (auto c : {Case{std::nullopt, std::nullopt, 0, 100}, Case{90, std::nullopt, 90, 100},
                 Case{95, 10, 95, 100}, Case{-5, 3, 0, 3}, Case{40, 0, 40, 40}}) {
    auto data = request->getData(100, c.offset, c.length);
    ASSERT_TRUE(data);
    const auto& points = (*data)[0];
    for (int p = 0; p < 100; ++p) {
      if (p >= c.first && p < c.end)
        EXPECT_NEAR(points[p], level(p), 1e-6) << p;
      else
        EXPECT_EQ(points[p], 0.0f) << p;
    }
  }
  // An offset past the last point or a negative length gives no data at all, unlike a length of 0.
  EXPECT_FALSE(request->getData(100, 120));
  EXPECT_FALSE(request->getData(100, INT64_MAX, INT64_MAX));  // no wrap-around
  EXPECT_FALSE(request->getData(100, 0, -1));
}

TEST_F(WaveformTest, WithoutOffsetReadingStartsAtTheFilePositionAndRestoresIt) {
  auto file = steps(1000);
  // Frame 250 / 10 frames per point makes point 25 the first one filled.
  file->setFramePosition(250);
  auto data = WaveformDataRequest::create(file)->getData(100);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)[0][24], 0.0f);
  EXPECT_NEAR((*data)[0][25], level(25), 1e-6);
  EXPECT_EQ(file->framePosition(), 250);
}

TEST_F(WaveformTest, TooShortOrUnreadableFilesGiveNone) {
  // 63 frames cannot give each of the 64 minimum points a frame.
  EXPECT_FALSE(WaveformDataRequest::create(steps(63))->getData(10));
  auto file = steps(1000);
  audio::AVAudioFile::injectReadFailure(file->url(), audio::kAudioFileInvalidFileError);
  EXPECT_FALSE(WaveformDataRequest::create(file)->getData(100));
  audio::AVAudioFile::injectReadFailure(file->url(), std::nullopt);
  // A missing file throws as soon as the request is created, whereas a failed read gives an empty
  // result.
  EXPECT_THROW(WaveformDataRequest::create(folder.string() + "/missing.wav"), audio::AudioError);
}

TEST_F(WaveformTest, CancelStopsTheNextRequestOnceAndRestoresThePosition) {
  auto file = steps(1000);
  file->setFramePosition(70);
  auto request = WaveformDataRequest::create(file);
  request->cancel();
  // The main queue has to run before the cancel can be seen in the flag.
  ASSERT_TRUE(
      platform::dispatch::runMainUntil([&] { return request->abortGetWaveformData(); }, 60));
  // This request uses up the cancel. It still returns the file to frame 70, although it asked for
  // offset 0.
  EXPECT_FALSE(request->getData(100, 0));
  EXPECT_EQ(file->framePosition(), 70);
  ASSERT_TRUE(
      platform::dispatch::runMainUntil([&] { return !request->abortGetWaveformData(); }, 60));
  EXPECT_TRUE(request->getData(100, 0));
}

TEST_F(WaveformTest, AsyncRequestAnswersOnTheGivenQueue) {
  auto request = WaveformDataRequest::create(steps(1000));
  auto queue = platform::dispatch::makeSerialQueue("waveform.test");
  std::promise<std::pair<std::string, bool>> answered;
  request->getDataAsync(
      100, std::nullopt, std::nullopt, queue, [&](std::optional<FloatChannelData> data) {
        answered.set_value({platform::dispatch::currentQueueLabel(), data.has_value()});
      });
  // Blocks until the callback has run, so the promise it refers to is still alive when it is set.
  auto [label, hasData] = answered.get_future().get();
  EXPECT_EQ(label, "waveform.test");
  EXPECT_TRUE(hasData);
}

TEST_F(WaveformTest, CancelFromAnotherThreadWhileARequestRuns) {
  // 200000 frames in 20000 points make a long read, so the cancel may land before, during or after
  // it; the checks below allow for each.
  auto file = steps(200000);
  file->setFramePosition(1234);
  auto request = WaveformDataRequest::create(file);
  auto queue = platform::dispatch::makeSerialQueue("waveform.cancel");
  std::promise<bool> first;
  request->getDataAsync(20000, 0, std::nullopt, queue, [&](std::optional<FloatChannelData> data) {
    first.set_value(data.has_value());
  });
  request->cancel();
  const bool firstHadData = first.get_future().get();
  EXPECT_EQ(file->framePosition(), 1234);
  // The cancel stops exactly one request: this one if it came too late for the first.
  ASSERT_TRUE(!firstHadData || platform::dispatch::runMainUntil(
                                   [&] { return request->abortGetWaveformData(); }, 60));
  // The first request finished, so the cancel is still pending and stops this one instead.
  if (firstHadData) {
    EXPECT_FALSE(request->getData(100, 0));
  }
  ASSERT_TRUE(
      platform::dispatch::runMainUntil([&] { return !request->abortGetWaveformData(); }, 60));
  EXPECT_TRUE(request->getData(100, 0));
  EXPECT_EQ(file->framePosition(), 1234);
}

}  // namespace
