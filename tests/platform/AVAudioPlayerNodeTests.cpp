/*
 * Plays buffers and file segments through a player node in a manually rendered engine and compares
 * the samples that come out with the expected ones. The fixture connects one player to the output
 * at 1000 Hz mono; render() pulls the next stretch of frames, and recorder() and completions()
 * gather the completion callbacks under a mutex, since they arrive on another thread. The file
 * tests write a WAV into a temporary folder first and then schedule parts of it. The last two
 * tests change the rendering mode while a segment is pending, so that its reading passes between
 * the node's reader and the render call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioPlayerNode.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/HostTime.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Threads.h"
#include "tests/support/TemporaryFolder.h"

using namespace platform::audio;
using Type = AVAudioPlayerNodeCompletionCallbackType;

namespace {

std::shared_ptr<AVAudioPCMBuffer> monoBuffer(const std::vector<float>& values, double rate = 1000) {
  auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(rate, 1),
                                       static_cast<uint32_t>(values.size()));
  std::copy(values.begin(), values.end(), buffer->floatChannelData()[0]);
  // Capacity and valid length are separate in a PCM buffer; the samples copied above count as
  // audio once the length covers them.
  buffer->setFrameLength(static_cast<uint32_t>(values.size()));
  return buffer;
}

// A player in an offline engine at 1000 Hz mono, so frames read as numbers.
class PlayerNodeWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    format = AVAudioFormat::standardFormat(1000, 1);
    engine.attachNode(player);
    engine.connect(player, engine.outputNode().shared_from_this(), format);
    // These calls return an optional error, so ASSERT_FALSE means success. 4096 is the largest
    // number of frames one pass may ask for, and each render() call here stays within it.
    ASSERT_FALSE(
        engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, 4096));
    ASSERT_FALSE(engine.start());
  }

  // Each call continues where the previous one ended, so a test reads consecutive stretches of one
  // timeline. A failed pass is reported but does not stop the test, because a function that
  // returns a value cannot use ASSERT.
  std::vector<float> render(uint32_t frames) {
    auto out = AVAudioPCMBuffer::make(format, frames);
    std::optional<AudioError> error;
    EXPECT_EQ(engine.renderOffline(frames, *out, error),
              AVAudioEngineManualRenderingStatus::success);
    return {out->floatChannelData()[0], out->floatChannelData()[0] + frames};
  }

  // The handler captures the fixture itself, so it must have run or been dropped before the
  // fixture goes away.
  AVAudioPlayerNodeCompletionHandler recorder(int id) {
    return [this, id](Type type) {
      std::lock_guard lock(mutex);
      completed.emplace_back(id, type);
      // Once set, the flag stays set, so a single callback on the main thread is enough to fail
      // the check at the end of a test.
      onMainThread = onMainThread || platform::dispatch::isMainThread();
    };
  }
  std::vector<std::pair<int, Type>> completions() {
    // The wait has to come before the lock: a callback still to run needs the same mutex, and
    // waiting for it while holding the mutex would deadlock.
    player->waitForCompletions();
    std::lock_guard lock(mutex);
    return completed;
  }

  AVAudioEngine engine;
  std::shared_ptr<const AVAudioFormat> format;
  std::shared_ptr<AVAudioPlayerNode> player = AVAudioPlayerNode::make();
  std::mutex mutex;
  std::vector<std::pair<int, Type>> completed;
  bool onMainThread = false;
};

}  // namespace

TEST_F(PlayerNodeWorld, PlaysScheduledBuffersInOrderAtTheirVolumeAndCompletesEach) {
  player->scheduleBuffer(monoBuffer({1, 2, 3}), nullptr, 0, Type::dataPlayedBack, recorder(1));
  player->scheduleBuffer(monoBuffer({4, 5}), nullptr, 0, Type::dataRendered, recorder(2));
  // Rendering before play() gives silence and uses up nothing: the next pass still begins with the
  // first sample.
  EXPECT_EQ(render(2), (std::vector<float>{0, 0}));  // not playing yet
  player->play();
  player->setVolume(0.5f);
  // Four frames take the whole first buffer and one frame of the second: 1, 2, 3, 4 at half
  // volume. Only the first has finished, so only its callback is expected next.
  EXPECT_EQ(render(4), (std::vector<float>{0.5, 1, 1.5, 2}));
  EXPECT_EQ(completions(), (std::vector<std::pair<int, Type>>{{1, Type::dataPlayedBack}}));
  // The remaining 5 comes out as 2.5, then the queue is empty and the rest of the pass is silence.
  EXPECT_EQ(render(3), (std::vector<float>{2.5, 0, 0}));
  EXPECT_EQ(completions().size(), 2u);
  EXPECT_FALSE(onMainThread);
}

TEST_F(PlayerNodeWorld, LoopsUntilInterruptedAndStopCompletesWhatIsLeft) {
  player->play();
  player->scheduleBuffer(monoBuffer({1, 2}), nullptr, AVAudioPlayerNodeBufferLoops,
                         Type::dataPlayedBack, recorder(1));
  // Five frames of a two-frame loop end in the middle of its third round. A loop has no end of its
  // own, so no completion may have come yet.
  EXPECT_EQ(render(5), (std::vector<float>{1, 2, 1, 2, 1}));
  EXPECT_TRUE(completions().empty());
  player->scheduleBuffer(monoBuffer({7}), nullptr, AVAudioPlayerNodeBufferInterrupts,
                         Type::dataPlayedBack, recorder(2));
  EXPECT_EQ(completions().size(), 1u);  // the looping buffer was dropped
  player->scheduleBuffer(monoBuffer({8}), nullptr, 0, Type::dataPlayedBack, recorder(3));
  // Neither the 7 nor the 8 has been rendered; stopping completes both all the same, which with
  // the dropped loop makes three.
  player->stop();
  EXPECT_EQ(completions().size(), 3u);
  EXPECT_EQ(player->pendingCount(), 0u);
  EXPECT_EQ(render(2), (std::vector<float>{0, 0}));
}

TEST_F(PlayerNodeWorld, StartTimesOnThePlayerTimelineAndTheHostClock) {
  player->play();
  // A sample time counts from the player's own start, so three silent frames pass before the 1.
  player->scheduleBuffer(monoBuffer({1}), std::make_shared<const AVAudioTime>(int64_t{3}, 1000.0),
                         0, Type::dataPlayedBack, nullptr);
  EXPECT_EQ(render(5), (std::vector<float>{0, 0, 0, 1, 0}));
  // Two milliseconds ahead on the host clock, fixed at the next render pass.
  const uint64_t ticksPerSecond = static_cast<uint64_t>(1.0 / AVAudioTime::secondsForHostTime(1));
  player->scheduleBuffer(
      monoBuffer({9}),
      std::make_shared<const AVAudioTime>(machAbsoluteTime() + ticksPerSecond / 500), 0,
      Type::dataPlayedBack, nullptr);
  const auto out = render(5);
  EXPECT_EQ(std::count(out.begin(), out.end(), 9.0f), 1);
  // The clock runs on between scheduling and rendering, so the wait can only shrink: the 9 may
  // land anywhere from the first frame on, and the bound of 3 leaves a frame for rounding.
  EXPECT_LE(std::find(out.begin(), out.end(), 9.0f) - out.begin(), 3);
  const auto time = player->playerTimeForNodeTime(*player->lastRenderTime());
  ASSERT_TRUE(time);
  // Two passes of five frames have run, and the last render time marks the start of the second
  // one, hence 5 and not 10.
  EXPECT_EQ(time->sampleTime(), 5);
  player->stop();
  // A stopped player has no timeline, so there is nothing to convert to.
  EXPECT_FALSE(player->playerTimeForNodeTime(*player->lastRenderTime()));
}

namespace {

// A mono 32-bit float file of `values` at `rate`.
void writeMono(const std::string& path, const std::vector<float>& values, double rate = 1000) {
  // Floating-point samples let the tests store plain numbers such as 9 or 40000, far outside the
  // range of -1 to 1, and read them back exactly.
  AudioSettings settings{{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
                         {AVSampleRateKey, rate},
                         {AVNumberOfChannelsKey, int64_t{1}},
                         {AVLinearPCMBitDepthKey, int64_t{32}},
                         {AVLinearPCMIsFloatKey, true}};
  auto file = AVAudioFile::forWriting(path, settings);
  // A failed ASSERT leaves only this helper; the calling test goes on and fails later at the
  // missing audio.
  ASSERT_FALSE(file->write(*monoBuffer(values, rate)));
}

std::vector<float> sine(double frequency, double rate, size_t frames) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate));
  return out;
}

// Counts sign changes between neighbours in the half-open range from `from` to `to`, with zero
// taken as positive: 0.5, 0, -0.5, 0.5 has two. Silence after a positive sample therefore adds
// none.
int crossings(const std::vector<float>& v, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to && i < v.size(); ++i)
    if ((v[i - 1] < 0) != (v[i] < 0)) ++n;
  return n;
}

}  // namespace

TEST_F(PlayerNodeWorld, PlaysFileSegmentsThroughItsOwnReader) {
  testsupport::TemporaryFolder folder("player-node");
  const std::string path = folder.string() + "/ramp.wav";
  writeMono(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto file = AVAudioFile::forReading(path);
  player->play();
  player->scheduleSegment(file, 7, 10, nullptr, Type::dataPlayedBack, recorder(1));  // cut to 3
  player->scheduleSegment(file, 2, 2, nullptr, Type::dataPlayedBack, recorder(2));
  // Frames 7, 8 and 9 are all that is left from position 7; the second segment follows without a
  // gap, then silence.
  EXPECT_EQ(render(6), (std::vector<float>{7, 8, 9, 2, 3, 0}));
  EXPECT_EQ(completions().size(), 2u);
  EXPECT_EQ(file->framePosition(), 0);  // the caller's file was not read
  ASSERT_EQ(player->scheduled().size(), 2u);
  // The record holds the count that was asked for, 10, and not the 3 frames that could be played.
  EXPECT_EQ(player->scheduled()[0].frameCount, 10u);
}

// A second of a 50 Hz tone at any rate lasts a second at the engine's rate
// (1000 Hz here) and stays at 50 Hz: 100 zero crossings in 1000 frames, then
// silence and the completion.
TEST_F(PlayerNodeWorld, BuffersAndSegmentsOfAnotherRatePlayAtTheirOwnSpeed) {
  testsupport::TemporaryFolder folder("player-node-rate");
  // One rate above the engine's, one below it with no whole-number ratio, and the engine's own
  // rate.
  for (const double rate : {2000.0, 441.0, 1000.0}) {
    SCOPED_TRACE(rate);
    const auto tone = sine(50, rate, static_cast<size_t>(rate));
    const std::string path = folder.string() + "/tone" + std::to_string(int(rate)) + ".wav";
    writeMono(path, tone, rate);
    for (const bool segment : {false, true}) {
      SCOPED_TRACE(segment ? "segment" : "buffer");
      // Stopping also ends the previous round's timeline, so each round starts at frame 0 of a new
      // one. The list is cleared after it, so that the count at the end belongs to this round
      // alone.
      player->stop();
      {
        std::lock_guard lock(mutex);
        completed.clear();
      }
      player->play();
      if (segment) {
        player->scheduleSegment(AVAudioFile::forReading(path), 0, static_cast<uint32_t>(rate),
                                nullptr, Type::dataPlayedBack, recorder(1));
      } else {
        player->scheduleBuffer(monoBuffer(tone, rate), nullptr, 0, Type::dataPlayedBack,
                               recorder(1));
      }
      const auto out = render(1200);
      EXPECT_NEAR(crossings(out, 0, 1000), 100, 2);
      double tail = 0;
      // The check starts ten frames after the tone's nominal end, which leaves room for a rate
      // converter to ring out. The limit is small beside the tone's peak of 0.5.
      for (size_t i = 1010; i < 1200; ++i) tail = std::max(tail, double{std::fabs(out[i])});
      EXPECT_LT(tail, 1e-3);
      EXPECT_EQ(completions().size(), 1u);
    }
  }
}

// A long segment is read ahead in pieces: every sample arrives, in order,
// across many refills of the ring.
TEST_F(PlayerNodeWorld, ALongSegmentArrivesWhole) {
  testsupport::TemporaryFolder folder("player-node-long");
  const std::string path = folder.string() + "/long.wav";
  std::vector<float> values(200000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 1000) / 1000.0f;
  writeMono(path, values);
  player->play();
  player->scheduleSegment(AVAudioFile::forReading(path), 0, 200000, nullptr,
                          Type::dataPlayedBack, recorder(1));
  std::vector<float> out;
  // 49 passes of 4096 frames give 200704, so the last 704 are beyond the segment and are cut off
  // before the comparison.
  while (out.size() < values.size()) {
    const auto slice = render(4096);
    out.insert(out.end(), slice.begin(), slice.end());
  }
  out.resize(values.size());
  EXPECT_EQ(out, values);
  EXPECT_EQ(completions().size(), 1u);
}

// What the node records for tests stays bounded however long it is used.
TEST_F(PlayerNodeWorld, ItsRecordsStayBounded) {
  // Each buffer interrupts the one before it, so a single one is pending at the end, while 500
  // calls are enough to fill both records to their limit.
  for (int i = 0; i < 500; ++i) {
    player->scheduleBuffer(monoBuffer({1, 2}), nullptr, AVAudioPlayerNodeBufferInterrupts,
                           Type::dataPlayedBack, nullptr);
    player->prepareWithFrameCount(2);
  }
  EXPECT_EQ(player->scheduled().size(), AVAudioPlayerNode::recordLimit);
  EXPECT_EQ(player->preparedFrameCounts().size(), AVAudioPlayerNode::recordLimit);
  EXPECT_EQ(player->pendingCount(), 1u);
  // The records do not keep the buffers alive.
  EXPECT_TRUE(player->scheduled().front().buffer.expired());
}

// A segment scheduled before the engine renders offline is read ahead by the
// node's reader; the offline render then takes over reading it itself. A
// 16-bit stereo file, every frame distinct: each arrives once, in order, on
// its own channel, across the hand-over and many slices.
TEST(PlayerNodeSegments, ReadAheadThenReadByTheOfflineRenderArrivesWhole) {
  testsupport::TemporaryFolder folder("player-node-handover");
  const std::string path = folder.string() + "/stereo.wav";
  const uint32_t frames = 100000;
  auto stereo = AVAudioFormat::standardFormat(1000, 2);
  auto values = AVAudioPCMBuffer::make(stereo, frames);
  for (uint32_t f = 0; f < frames; ++f) {
    // Whole multiples of 1/32768 below 1 survive 16-bit storage unchanged, which is why the test
    // can compare for equality. The channels differ in sign and in period, so swapped channels
    // would show.
    values->floatChannelData()[0][f] = static_cast<float>(f % 30000) / 32768.0f;
    values->floatChannelData()[1][f] = -static_cast<float>(f % 20000) / 32768.0f;
  }
  values->setFrameLength(frames);
  {
    // The inner scope releases the writer before the same path is opened for reading.
    auto file = AVAudioFile::forWriting(path, {{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
                                               {AVSampleRateKey, 1000.0},
                                               {AVNumberOfChannelsKey, int64_t{2}},
                                               {AVLinearPCMBitDepthKey, int64_t{16}}});
    ASSERT_FALSE(file->write(*values));
  }
  AVAudioEngine engine;
  auto player = AVAudioPlayerNode::make();
  engine.attachNode(player);
  engine.connect(player, engine.outputNode().shared_from_this(), stereo);
  // Playing and scheduling come before the switch to offline rendering on purpose: this order
  // gives the node's reader the segment first. Moving them below start() would leave the hand-over
  // untested.
  player->play();
  player->scheduleSegment(AVAudioFile::forReading(path), 0, frames, nullptr,
                          Type::dataPlayedBack, nullptr);
  ASSERT_FALSE(
      engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo, 4096));
  ASSERT_FALSE(engine.start());
  auto out = AVAudioPCMBuffer::make(stereo, 4096);
  std::vector<float> left, right;
  while (left.size() < frames) {
    std::optional<AudioError> error;
    ASSERT_EQ(engine.renderOffline(4096, *out, error), AVAudioEngineManualRenderingStatus::success);
    left.insert(left.end(), out->floatChannelData()[0], out->floatChannelData()[0] + 4096);
    right.insert(right.end(), out->floatChannelData()[1], out->floatChannelData()[1] + 4096);
  }
  for (uint32_t f = 0; f < frames; ++f) {
    ASSERT_EQ(left[f], values->floatChannelData()[0][f]) << f;
    ASSERT_EQ(right[f], values->floatChannelData()[1][f]) << f;
  }
  // 25 passes give 102400 frames; the 2400 after the segment's end must be silent on the left
  // channel.
  EXPECT_EQ(std::count(left.begin() + frames, left.end(), 0.0f), left.size() - frames);
  EXPECT_EQ(player->pendingCount(), 0u);
}

// The other way: a segment scheduled while the engine renders offline is read
// by the render thread, without the node's reader; when the engine then
// renders in real time, the reader takes the rest over and every frame after
// the offline part still arrives, in order.
TEST_F(PlayerNodeWorld, ASegmentStartedOfflineIsReadOnInRealTime) {
  testsupport::TemporaryFolder folder("player-node-handback");
  const std::string path = folder.string() + "/ramp.wav";
  std::vector<float> values(40000);
  // Starting at 1 keeps zero out of the file, so any zero heard later is silence and can be
  // skipped without losing a frame.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
  writeMono(path, values);
  player->play();
  player->scheduleSegment(AVAudioFile::forReading(path), 0, 40000, nullptr,
                          Type::dataPlayedBack, nullptr);
  EXPECT_EQ(render(1000).back(), 1000.0f);
  // The engine is stopped and leaves offline mode before it enters the real-time one; the player
  // keeps its place in the segment throughout.
  engine.stop();
  engine.disableManualRenderingMode();
  ASSERT_FALSE(
      engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::realtime, format, 4096));
  ASSERT_FALSE(engine.start());
  // A real-time pass never waits for the disk: silence until the reader has
  // filled the ring, then the frames from 1001 on.
  std::vector<float> heard;
  // The deadline turns a reader that never delivers into a failed assertion instead of an endless
  // loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (heard.size() < 10000 && std::chrono::steady_clock::now() < deadline) {
    for (float v : render(512))
      if (v != 0) heard.push_back(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(heard.size(), 10000u);
  // Skipped silence may hide a pause but not a lost or repeated frame, as either would shift every
  // later value.
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<float>(1001 + i)) << i;
}
