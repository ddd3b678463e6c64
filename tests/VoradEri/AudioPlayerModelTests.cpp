#include <gmock/gmock.h>

#include <cmath>
#include <fstream>

#include "AudioPlayerTestSupport.h"
#include "platform/audio/engine/AVAudioEngine.h"

using namespace playertest;
using ::testing::ElementsAre;

TEST_F(PlayerWorld, EditTimesAreClampedToTheDuration) {
  auto empty = AudioPlayer::make();
  empty->setEditStartTime(3);
  empty->setEditEndTime(5);
  EXPECT_EQ(empty->duration(), 0);
  EXPECT_EQ(empty->editStartTime(), 0);
  EXPECT_EQ(empty->editEndTime(), 0);
  EXPECT_TRUE(empty->connections().empty());
  EXPECT_EQ(empty->avAudioNode(), empty->mixerNode());

  auto player = AudioPlayer::makeWithFile(open(rampFile("ten.wav", 10000)));
  EXPECT_EQ(player->duration(), 10);
  EXPECT_EQ(player->editEndTime(), 10);
  struct Case {
    double start, end, storedStart, storedEnd;
  };
  for (const auto& c :
       std::vector<Case>{{-1, 0, 0, 10}, {11, 12, 10, 10}, {2, 3, 2, 3}, {NAN, -4, 0, 0}}) {
    player->setEditStartTime(c.start);
    player->setEditEndTime(c.end);
    EXPECT_EQ(player->editStartTime(), c.storedStart) << c.start;
    EXPECT_EQ(player->editEndTime(), c.storedEnd) << c.end;
  }
  player->setEditStartTime(2);
  player->setEditEndTime(3);
  player->setEditTimeEnabled(false);
  EXPECT_EQ(player->editStartTime(), 0);
  EXPECT_EQ(player->editEndTime(), 10);
  player->setEditTimeEnabled(true);
  EXPECT_EQ(player->editStartTime(), 2);
  EXPECT_EQ(player->editEndTime(), 3);
}

TEST_F(PlayerWorld, BufferedFollowsTheBuffer) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 100)));
  player->setBuffered(true);
  EXPECT_EQ(player->buffer(), nullptr);  // nothing read until scheduling
  auto buffer = audiotest::makeBuffer({{1, 2, 3}}, 1000);
  player->setBuffer(buffer);
  EXPECT_TRUE(player->isBuffered());
  player->setBuffer(nullptr);
  EXPECT_FALSE(player->isBuffered());
  auto fromBuffer = AudioPlayer::makeWithBuffer(buffer);
  EXPECT_TRUE(fromBuffer->isBuffered());
  EXPECT_DOUBLE_EQ(fromBuffer->duration(), 0.003);
  player->setLooping(true);
  EXPECT_EQ(player->bufferOptions(), 1u);
  player->setLooping(false);
  EXPECT_EQ(player->bufferOptions(), 2u);
}

TEST_F(PlayerWorld, InternalWiringNeedsAnEngineAndHappensOnce) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 100)));
  player->makeInternalConnections();
  EXPECT_EQ(log(), std::vector<std::string>{"Engine is nil"});
  EXPECT_EQ(player->playerNode()->engine(), nullptr);

  engine.setOutput(player);
  player->makeInternalConnections();
  EXPECT_EQ(innerConnections(*player), 1);
  // In the file's own format.
  EXPECT_EQ(player->playerNode()->outputFormat(0)->channelCount(), 1u);
}

// --- buffers ------------------------------------------------------------------

TEST_F(PlayerWorld, TheBufferHoldsTheEditRangeForwardsAndReversed) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("ten.wav", 10000)), true);
  player->setEditStartTime(1);
  player->setEditEndTime(3);
  player->updateBuffer();
  ASSERT_TRUE(player->buffer());
  EXPECT_EQ(player->frameCount(), 2000u);
  EXPECT_EQ(player->startingFrame(), 1000);
  EXPECT_EQ(player->endingFrame(), 3000);
  EXPECT_EQ(audiotest::samplesOf(*player->buffer())[0], ramp(1000, 3000));

  player->setReversed(true);  // a buffered player reads again when it schedules
  EXPECT_EQ(player->startingFrame(), 1000);
  player->updateBuffer();
  EXPECT_EQ(player->startingFrame(), 7000);
  EXPECT_EQ(player->endingFrame(), 9000);
  auto reversed = ramp(7000, 9000);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(audiotest::samplesOf(*player->buffer())[0], reversed);

  // An end of 0 is the end of the file, reversed as forwards.
  player->setEditStartTime(9);
  player->setEditEndTime(0);
  player->updateBuffer();
  EXPECT_EQ(player->startingFrame(), 0);
  EXPECT_EQ(player->endingFrame(), 1000);
}

TEST_F(PlayerWorld, ReversalMakesAnUnbufferedPlayerBufferedAtOnce) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("a.wav", 100)));
  player->setReversed(true);
  EXPECT_TRUE(player->isBuffered());
  ASSERT_TRUE(player->buffer());
  EXPECT_EQ(audiotest::samplesOf(*player->buffer())[0].front(), rampValue(99));
  player->setReversed(false);
  EXPECT_TRUE(player->isBuffered());  // stays buffered, next buffer forwards
  player->updateBuffer();
  EXPECT_EQ(audiotest::samplesOf(*player->buffer())[0].front(), rampValue(0));
}

TEST_F(PlayerWorld, FewerChannelsThanThePlayerAreWidened) {
  // Unattached, the player node outputs two channels.
  auto mono = AudioPlayer::makeWithFile(open(rampFile("mono.wav", 50)), true);
  ASSERT_TRUE(mono->buffer());
  const auto samples = audiotest::samplesOf(*mono->buffer());
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], ramp(0, 50));
  EXPECT_EQ(samples[1], ramp(0, 50));
  EXPECT_THAT(log(),
              ElementsAre(::testing::StartsWith("Copying mono data to 2 channel buffer...")));

  auto stereo = AudioPlayer::makeWithFile(open(rampFile("stereo.wav", 50, 1000, 2)));
  engine.setOutput(stereo);  // now the node carries the file's two channels
  stereo->setBuffered(true);
  stereo->updateBuffer();
  EXPECT_EQ(stereo->buffer()->format()->channelCount(), 2u);
}

TEST_F(PlayerWorld, RangesThatGiveNoBufferLeaveTheOldOne) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("ten.wav", 10000)), true);
  const auto before = player->buffer();
  ASSERT_TRUE(before);
  capture.clear();
  player->setEditStartTime(4);
  player->setEditEndTime(4);
  player->updateBuffer();
  EXPECT_EQ(player->buffer(), before);
  EXPECT_EQ(log(), std::vector<std::string>{"Error, endFrame must be after startFrame. Unable to "
                                            "fill buffer. startFrame 4000 endFrame 4000"});

  capture.clear();
  const std::string emptyPath = folder.string() + "/empty.wav";
  platform::audio::AVAudioFile::forWriting(emptyPath,
                                           open(rampFile("a.wav", 1))->fileFormat()->settings());
  auto empty = AudioPlayer::makeWithFile(open(emptyPath), true);
  EXPECT_EQ(log(), std::vector<std::string>{"empty.wav length = 0."});

  capture.clear();
  auto bufferOnly = AudioPlayer::makeWithBuffer(audiotest::makeBuffer({{1}}, 1000));
  bufferOnly->updateBuffer();
  EXPECT_TRUE(bufferOnly->buffer());
  EXPECT_TRUE(log().empty());
  AudioPlayer::make()->updateBuffer();
  EXPECT_EQ(log(), std::vector<std::string>{
                       "It's not possible to create edited buffers without a file reference."});
}

TEST_F(PlayerWorld, AFailedReadIsReportedAndKeepsTheBuffer) {
  const std::string path = rampFile("a.wav", 100);
  auto player = AudioPlayer::makeWithFile(open(path), true);
  const auto before = player->buffer();
  platform::audio::AVAudioFile::injectReadFailure(path, platform::audio::kAudio_ParamError);
  capture.clear();
  player->updateBuffer();
  platform::audio::AVAudioFile::injectReadFailure(path, std::nullopt);
  EXPECT_EQ(player->buffer(), before);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_THAT(log()[0], ::testing::StartsWith("Couldn't read data into buffer. "));
}

// --- loading --------------------------------------------------------------------

TEST_F(PlayerWorld, AnotherFormatReconnectsTheInnerNodes) {
  auto player = AudioPlayer::makeWithFile(open(rampFile("mono.wav", 100)));
  engine.setOutput(player);
  player->load(open(rampFile("mono2.wav", 300)));
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(player->editEndTime(), 0.3);

  player->setEditStartTime(0.1);
  player->load(open(rampFile("stereo.wav", 100, 1000, 2)), std::nullopt, true);
  ASSERT_EQ(log().size(), 1u);
  EXPECT_THAT(log()[0],
              ::testing::StartsWith("Format has changed, player will be reconnected with format"));
  EXPECT_EQ(player->playerNode()->outputFormat(0)->channelCount(), 2u);
  EXPECT_EQ(player->editStartTime(), 0.1);  // preserved
  EXPECT_EQ(player->editEndTime(), 0.3);    // even past the new duration
}

TEST_F(PlayerWorld, FilesThatCannotBeOpenedAreReportedNotLoaded) {
  const std::string corrupt = folder.string() + "/corrupt.wav";
  { std::ofstream(corrupt) << "RIFF this is no audio"; }
  const std::string good = rampFile("a.wav", 100);
  auto player = AudioPlayer::makeWithFile(open(good));
  for (const auto& path : {corrupt, folder.string() + "/missing.wav"}) {
    EXPECT_THROW(player->load(path), platform::audio::AudioError);
    EXPECT_EQ(player->file()->url(), good);
    capture.clear();
    EXPECT_EQ(AudioPlayer::makeWithURL(path), nullptr);
    EXPECT_EQ(miditest::logLines(capture).at(0).function, "init(url:buffered:)");
  }
  EXPECT_TRUE(AudioPlayer::makeWithURL(good, true)->isBuffered());
}
