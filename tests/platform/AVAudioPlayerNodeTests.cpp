#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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
    ASSERT_FALSE(
        engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, format, 4096));
    ASSERT_FALSE(engine.start());
  }

  std::vector<float> render(uint32_t frames) {
    auto out = AVAudioPCMBuffer::make(format, frames);
    std::optional<AudioError> error;
    EXPECT_EQ(engine.renderOffline(frames, *out, error),
              AVAudioEngineManualRenderingStatus::success);
    return {out->floatChannelData()[0], out->floatChannelData()[0] + frames};
  }

  AVAudioPlayerNodeCompletionHandler recorder(int id) {
    return [this, id](Type type) {
      std::lock_guard lock(mutex);
      completed.emplace_back(id, type);
      onMainThread = onMainThread || platform::dispatch::isMainThread();
    };
  }
  std::vector<std::pair<int, Type>> completions() {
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
  EXPECT_EQ(render(2), (std::vector<float>{0, 0}));  // not playing yet
  player->play();
  player->setVolume(0.5f);
  EXPECT_EQ(render(4), (std::vector<float>{0.5, 1, 1.5, 2}));
  EXPECT_EQ(completions(), (std::vector<std::pair<int, Type>>{{1, Type::dataPlayedBack}}));
  EXPECT_EQ(render(3), (std::vector<float>{2.5, 0, 0}));
  EXPECT_EQ(completions().size(), 2u);
  EXPECT_FALSE(onMainThread);
}

TEST_F(PlayerNodeWorld, LoopsUntilInterruptedAndStopCompletesWhatIsLeft) {
  player->play();
  player->scheduleBuffer(monoBuffer({1, 2}), nullptr, AVAudioPlayerNodeBufferLoops,
                         Type::dataPlayedBack, recorder(1));
  EXPECT_EQ(render(5), (std::vector<float>{1, 2, 1, 2, 1}));
  EXPECT_TRUE(completions().empty());
  player->scheduleBuffer(monoBuffer({7}), nullptr, AVAudioPlayerNodeBufferInterrupts,
                         Type::dataPlayedBack, recorder(2));
  EXPECT_EQ(completions().size(), 1u);  // the looping buffer was dropped
  player->scheduleBuffer(monoBuffer({8}), nullptr, 0, Type::dataPlayedBack, recorder(3));
  player->stop();
  EXPECT_EQ(completions().size(), 3u);
  EXPECT_EQ(player->pendingCount(), 0u);
  EXPECT_EQ(render(2), (std::vector<float>{0, 0}));
}

TEST_F(PlayerNodeWorld, StartTimesOnThePlayerTimelineAndTheHostClock) {
  player->play();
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
  EXPECT_LE(std::find(out.begin(), out.end(), 9.0f) - out.begin(), 3);
  const auto time = player->playerTimeForNodeTime(*player->lastRenderTime());
  ASSERT_TRUE(time);
  EXPECT_EQ(time->sampleTime(), 5);
  player->stop();
  EXPECT_FALSE(player->playerTimeForNodeTime(*player->lastRenderTime()));
}

TEST_F(PlayerNodeWorld, PlaysFileSegmentsThroughItsOwnReader) {
  testsupport::TemporaryFolder folder("player-node");
  const std::string path = folder.string() + "/ramp.wav";
  {
    AudioSettings settings{{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
                           {AVSampleRateKey, 1000.0},
                           {AVNumberOfChannelsKey, int64_t{1}},
                           {AVLinearPCMBitDepthKey, int64_t{32}},
                           {AVLinearPCMIsFloatKey, true}};
    auto file = AVAudioFile::forWriting(path, settings);
    ASSERT_FALSE(file->write(*monoBuffer({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})));
  }
  auto file = AVAudioFile::forReading(path);
  player->play();
  player->scheduleSegment(file, 7, 10, nullptr, Type::dataPlayedBack, recorder(1));  // cut to 3
  player->scheduleSegment(file, 2, 2, nullptr, Type::dataPlayedBack, recorder(2));
  EXPECT_EQ(render(6), (std::vector<float>{7, 8, 9, 2, 3, 0}));
  EXPECT_EQ(completions().size(), 2u);
  EXPECT_EQ(file->framePosition(), 0);  // the caller's file was not read
  ASSERT_EQ(player->scheduled().size(), 2u);
  EXPECT_EQ(player->scheduled()[0].frameCount, 10u);
}
