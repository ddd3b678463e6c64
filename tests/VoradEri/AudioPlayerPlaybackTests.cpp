#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "AudioPlayerTestSupport.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AVAudioPCMBufferAudition.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Threads.h"
#include "tests/support/Eventually.h"

using namespace playertest;
namespace dispatch = platform::dispatch;
using ::testing::StartsWith;

namespace {

size_t scheduledCount(const AudioPlayer& player) {
  return player.playerNode()->scheduled().size();
}

}  // namespace

TEST_F(PlayerWorld, PlayingNeedsAnAttachedPlayerAndARunningEngine) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 100)));
  player->play(std::nullopt);
  EXPECT_FALSE(player->isPlaying());
  engine.setOutput(player);
  player->start();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "🛑 Error: AudioPlayer must be attached before playback.",
                       "🛑 Error: AudioPlayer's engine must be running before playback."}));
  EXPECT_EQ(miditest::logLines(capture)[0].level, platform::log::Level::error);
}

TEST_F(PlayerWorld, PlaysTheEditRangeOfTheFile) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 1000)));
  attachOffline(player);
  player->play(0.2, 0);  // an end of 0 is the end of the file
  EXPECT_TRUE(player->isPlaying());
  EXPECT_TRUE(player->isScheduled());
  EXPECT_EQ(player->editEndTime(), 1.0);
  EXPECT_EQ(render(300), ramp(200, 500));
  EXPECT_NEAR(player->currentPosition(), 0.2 + 0.3 - 0.3, 1e-9);  // start of the last slice
  render(10);
  EXPECT_NEAR(player->currentPosition(), 0.5, 1e-9);
  // Buffered, the same range comes from memory.
  player->setBuffered(true);
  player->play(0.1, 0.15);
  EXPECT_EQ(render(60), [] {
    auto v = ramp(100, 150);
    v.resize(60, 0.0f);
    return v;
  }());
}

TEST_F(PlayerWorld, StartsOutsideTheFile) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 1000)));
  attachOffline(player);
  player->play(-1.0);
  EXPECT_EQ(player->editStartTime(), 0);
  EXPECT_EQ(render(3), ramp(0, 3));
  capture.clear();
  player->play(5.0);
  EXPECT_EQ(log(), std::vector<std::string>{
                       "Unable to schedule file. totalFrames to play: 0. file.length: 1000"});
  EXPECT_TRUE(player->isPlaying());  // with nothing audible
  EXPECT_EQ(render(3), std::vector<float>(3, 0.0f));
}

TEST_F(PlayerWorld, PlayingAgainReschedulesAndAStartTimeDropsTheOldSchedule) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 1000)));
  attachOffline(player);
  player->play(std::nullopt);
  player->play(std::nullopt);
  EXPECT_EQ(scheduledCount(*player), 2u);
  EXPECT_EQ(player->playerNode()->pendingCount(), 1u);
  player->play(0.5, std::nullopt,
               std::make_shared<const platform::audio::AVAudioTime>(int64_t{2}, 1000.0));
  EXPECT_EQ(player->playerNode()->pendingCount(), 1u);
  EXPECT_EQ(render(4), (std::vector<float>{0, 0, rampValue(500), rampValue(501)}));
}

TEST_F(PlayerWorld, PauseAndResume) {
  auto buffered = AudioPlayer::makeWithFile(open(rampFile("a.wav", 1000)), true);
  attachOffline(buffered);
  buffered->play(std::nullopt);
  render(100);
  buffered->pause();
  EXPECT_TRUE(buffered->isPaused());
  EXPECT_EQ(render(5), std::vector<float>(5, 0.0f));
  buffered->play(std::nullopt);  // continues without scheduling
  EXPECT_EQ(scheduledCount(*buffered), 1u);
  EXPECT_FALSE(buffered->isPaused());
  EXPECT_EQ(render(3), ramp(100, 103));

  engine.stop();
  auto streamed = AudioPlayer::makeWithFile(open(rampFile("b.wav", 1000)));
  attachOffline(streamed);
  streamed->play(std::nullopt);
  render(100);
  render(10);
  streamed->pause();
  EXPECT_NEAR(streamed->pausedTime(), 0.1, 1e-9);
  const double paused = streamed->pausedTime();
  streamed->resume();  // scheduled anew from the recorded position to the end
  EXPECT_EQ(scheduledCount(*streamed), 2u);
  EXPECT_EQ(streamed->editStartTime(), paused);
  EXPECT_EQ(streamed->editEndTime(), 1.0);
  EXPECT_EQ(render(2), ramp(100, 102));

  // Paused, stopped, played: the pause is cleared and nothing plays.
  streamed->pause();
  streamed->stop();
  EXPECT_TRUE(streamed->isPaused());
  streamed->play(std::nullopt);
  EXPECT_FALSE(streamed->isPaused());
  EXPECT_FALSE(streamed->isPlaying());
  streamed->play(std::nullopt);
  EXPECT_TRUE(streamed->isPlaying());
}

TEST_F(PlayerWorld, SeekingWhileStoppedMovesTheRange) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("ten.wav", 10000)));
  player->setEditEndTime(3);
  player->seek(1000);
  EXPECT_EQ(player->editStartTime(), 10);
  EXPECT_EQ(player->editEndTime(), 10);
  player->seek(2);
  EXPECT_EQ(player->editStartTime(), 2);
  EXPECT_FALSE(player->isSeeking());

  attachOffline(player);
  player->play(std::nullopt);
  player->seek(4);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(render(2), ramp(4000, 4002));
}

TEST_F(PlayerWorld, LegacySchedulingCalls) {
  auto player = AudioPlayer::make();
  attachOffline(player);
  auto buffer = audiotest::makeBuffer({{1, 2}}, 1000);
  player->scheduleBuffer(buffer, nullptr, 3);
  EXPECT_FALSE(player->isLooping());
  player->scheduleBuffer(buffer, nullptr, 1);
  EXPECT_TRUE(player->isLooping());
  EXPECT_EQ(player->bufferOptions(), 1u);
  EXPECT_EQ(player->playerNode()->scheduled().back().options, 3u);  // interrupts and loops
  capture.clear();
  player->scheduleBuffer(folder.string() + "/missing.wav", nullptr, 1);
  EXPECT_EQ(log(), std::vector<std::string>{"Failed to create buffer"});
  player->scheduleBuffer(rampFile("c.wav", 10), nullptr, 2);
  EXPECT_EQ(player->buffer()->frameLength(), 10u);
  player->setBuffer(nullptr);
  player->scheduleFile(open(rampFile("d.wav", 10)), nullptr);
  EXPECT_EQ(player->playerNode()->scheduled().back().frameCount, 10u);
  EXPECT_TRUE(player->isScheduled());
}

// --- completion (a running engine, rendering in real time) ---------------------

namespace {

class CompletionWorld : public PlayerWorld {
 protected:
  void attachLive(const std::shared_ptr<AudioPlayer>& player) {
    engine.setOutput(player);
    engine.start();
  }
  bool waitFor(const std::function<bool()>& done) { return dispatch::runMainUntil(done, 60); }
};

}  // namespace

TEST_F(CompletionWorld, TheHandlerRunsOnTheMainQueueAndTheStateClears) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("short.wav", 100)));
  int calls = 0;
  bool onMain = false;
  player->setCompletionHandler([&] {
    ++calls;
    onMain = dispatch::isMainThread();
  });
  attachLive(player);
  player->play(std::nullopt);
  ASSERT_TRUE(waitFor([&] { return calls > 0; }));
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_FALSE(player->isScheduled());
  dispatch::drainMainQueue();
  EXPECT_EQ(calls, 1);
}

TEST_F(CompletionWorld, AnUnbufferedLoopPlaysTheWholeFileAgainUnlessEditTimesAreOn) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("short.wav", 100)));
  int calls = 0;
  player->setCompletionHandler([&] { ++calls; });
  player->setLooping(true);
  attachLive(player);
  player->play(0.05, 0.06);
  ASSERT_TRUE(waitFor([&] { return calls >= 2; }));
  EXPECT_EQ(player->editStartTime(), 0);
  EXPECT_EQ(player->editEndTime(), 0.1);

  player->setEditTimeEnabled(true);
  player->play(0.05, 0.06);
  const int before = calls;
  ASSERT_TRUE(waitFor([&] { return calls >= before + 2; }));
  EXPECT_EQ(player->editStartTime(), 0.05);
  EXPECT_EQ(player->editEndTime(), 0.06);
  player->stop();
}

TEST_F(CompletionWorld, ACompletionLeftFromAReplacedSchedulingIsDropped) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("long.wav", 60000)));
  int calls = 0;
  player->setCompletionHandler([&] { ++calls; });
  attachLive(player);
  player->play(std::nullopt);
  player->play(std::nullopt);  // the first segment completes as it is dropped
  player->playerNode()->waitForCompletions();
  dispatch::drainMainQueue();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(calls, 0);
  player->stop();
  player->playerNode()->waitForCompletions();
  dispatch::drainMainQueue();
  EXPECT_EQ(calls, 0);
}

TEST_F(CompletionWorld, OfflineRenderingNeverCompletes) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("short.wav", 10)));
  int calls = 0;
  player->setCompletionHandler([&] { ++calls; });
  attachOffline(player);
  player->play(std::nullopt);
  render(20);
  player->playerNode()->waitForCompletions();
  dispatch::drainMainQueue();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(player->isPlaying());
}

TEST_F(CompletionWorld, APlayerDroppedWhilePlayingGoesAndStopsItsNode) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("long.wav", 60000)));
  int calls = 0;
  player->setCompletionHandler([&] { ++calls; });
  attachLive(player);
  player->play(std::nullopt);
  const auto node = player->playerNode();
  std::weak_ptr<AudioPlayer> weak = player;
  engine.setOutput(nullptr);
  player.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(node->pendingCount(), 0u);
  node->waitForCompletions();
  dispatch::drainMainQueue();
  EXPECT_EQ(calls, 0);
}

TEST_F(CompletionWorld, ACompletionOnItsWayKeepsThePlayerUntilItHasRun) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("short.wav", 20)));
  attachLive(player);
  player->play(std::nullopt);
  // Waits without running the main queue, so the completion stays queued there.
  testsupport::eventually([&] { return player->playerNode()->pendingCount() == 0; });
  player->playerNode()->waitForCompletions();
  std::weak_ptr<AudioPlayer> weak = player;
  engine.setOutput(nullptr);
  player.reset();
  EXPECT_FALSE(weak.expired());  // the main-queue work item holds it
  dispatch::drainMainQueue();
  EXPECT_TRUE(weak.expired());
}

TEST(AuditionTest, BlocksForTheBuffersWholeSeconds) {
  dispatch::ScopedVirtualClock clock;
  clock->setAutoAdvance(true);
  const double start = dispatch::monotonicSeconds();
  audition(audiotest::makeBuffer({std::vector<float>(500, 0.1f)}, 1000));
  EXPECT_EQ(dispatch::monotonicSeconds() - start, 0.0);
  audition(audiotest::makeBuffer({std::vector<float>(2000, 0.1f)}, 1000));
  EXPECT_DOUBLE_EQ(dispatch::monotonicSeconds() - start, 2.0);
  dispatch::drainMainQueue();
}

namespace {

std::vector<float> tone(double frequency, double rate, size_t frames) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate));
  return out;
}

int crossings(const std::vector<float>& v) {
  int n = 0;
  for (size_t i = 1; i < v.size(); ++i) n += (v[i - 1] < 0) != (v[i] < 0);
  return n;
}

}  // namespace

// A buffer of another rate and channel count than the player node's is said,
// then played at its own speed on every channel.
TEST_F(PlayerWorld, ABufferOfAnotherFormatIsSaidAndConverted) {
  auto player = AudioPlayer::makeWithBuffer(audiotest::makeBuffer({tone(50, 2000, 2000)}, 2000));
  attachOffline(player);  // the player node keeps its own stereo format
  player->play(std::nullopt);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Format of the buffer doesn't match the player");
  EXPECT_THAT(lines[1], StartsWith("Player <AVAudioFormat: 2 ch"));
  const auto out = render(1000);  // a second at the engine's 1000 Hz
  EXPECT_NEAR(crossings(out), 100, 2);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.45f);
}

// A player wired before its first file is reconnected in the file's format,
// and the file plays at its own speed, streamed or buffered (the widened
// buffer keeps the file's rate).
TEST_F(PlayerWorld, AFileOfAnotherRatePlaysAtItsOwnSpeed) {
  const std::string path = folder.string() + "/tone.wav";
  audiotest::writeFile(path, {tone(50, 2000, 4000)}, 2000);
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "streamed");
    auto player = AudioPlayer::make();
    attachOffline(player);
    player->load(open(path), buffered);
    ASSERT_EQ(engine.avEngine->formatOfOutput(player->playerNode().get(), 0)->sampleRate(), 2000);
    player->play(std::nullopt);
    const auto out = render(1000);
    EXPECT_NEAR(crossings(out), 100, 2);
    if (buffered) {
      EXPECT_EQ(player->buffer()->format()->sampleRate(), 2000);
    }
    engine.stop();
  }
}

// The buffer the caller gives is what plays, after a file too, and a
// buffer-only player plays it backwards while reversed.
TEST_F(PlayerWorld, TheCallersBufferIsWhatPlays) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 1000)), true);
  attachOffline(player);
  player->load(audiotest::makeBuffer({{0.5f, 0.25f, 0.125f}}, 1000));
  player->play(std::nullopt);
  EXPECT_EQ(render(4), (std::vector<float>{0.5f, 0.25f, 0.125f, 0.0f}));
  player->scheduleBuffer(audiotest::makeBuffer({{0.1f, 0.2f}}, 1000), nullptr,
                         platform::audio::AVAudioPlayerNodeBufferInterrupts);
  EXPECT_EQ(render(3), (std::vector<float>{0.1f, 0.2f, 0.0f}));

  auto only = AudioPlayer::makeWithBuffer(audiotest::makeBuffer({{0.5f, 0.25f, 0.125f}}, 1000));
  engine.stop();
  attachOffline(only);
  only->setReversed(true);
  only->play(std::nullopt);
  EXPECT_EQ(render(4), (std::vector<float>{0.125f, 0.25f, 0.5f, 0.0f}));
  EXPECT_EQ(audiotest::samplesOf(*only->buffer())[0], (std::vector<float>{0.5f, 0.25f, 0.125f}));
}

// Playing the same range again reads no new buffer.
TEST_F(PlayerWorld, ABufferedPlayerKeepsItsBufferAcrossPlays) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 1000)), true);
  attachOffline(player);
  player->play(std::nullopt);
  const auto first = player->buffer();
  player->play(std::nullopt);
  EXPECT_EQ(player->buffer(), first);
  player->play(0.5);
  EXPECT_NE(player->buffer(), first);
}
