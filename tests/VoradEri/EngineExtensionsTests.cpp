#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../support/TemporaryFolder.h"
#include "NodeTestSupport.h"
#include "VoradEri/Internals/Engine/AVAudioEngineExtensions.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/format/AudioSettings.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using namespace VoradEri::testing;
using namespace platform::audio;
using platform::log::LogCapture;

namespace {

class RenderToFile : public SharedFormatTest {
 protected:
  // The engine plays `level` on both channels into a new float CAF file.
  void play(float level) {
    source = std::make_shared<ConstantSource>(level);
    engine.attachNode(source->avAudioNode());
    engine.connect(source->avAudioNode(), engine.outputNode().shared_from_this(), nullptr);
    file = AVAudioFile::forWriting((folder.path() / "out.caf").string(),
                                   {{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
                                    {AVSampleRateKey, 44100.0},
                                    {AVNumberOfChannelsKey, int64_t{2}},
                                    {AVLinearPCMBitDepthKey, int64_t{32}},
                                    {AVLinearPCMIsFloatKey, true}});
  }
  void renderFor(double seconds, bool untilSilent = false, uint32_t slice = 4096) {
    render(engine, *file, slice, seconds, untilSilent, 0.00005f, nullptr,
           [this](double p) { progress.push_back(p); });
  }

  testsupport::TemporaryFolder folder;
  AVAudioEngine engine;
  std::shared_ptr<ConstantSource> source;
  std::shared_ptr<AVAudioFile> file;
  std::vector<double> progress;
};

}  // namespace

TEST_F(RenderToFile, WritesTheRequestedFramesInSlicesWithProgress) {
  play(0.5f);
  renderFor(10000.0 / 44100.0);
  EXPECT_EQ(file->length(), 10000);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_NEAR(progress[0], 4096.0 / 10000, 1e-9);
  EXPECT_NEAR(progress[1], 8192.0 / 10000, 1e-9);
  EXPECT_EQ(progress[2], 1.0);
  EXPECT_FALSE(engine.isRunning());
  EXPECT_FALSE(engine.isInManualRenderingMode());

  const std::string url = file->url();
  file.reset();  // closes it
  auto written = AVAudioFile::forReading(url);
  auto buffer = AVAudioPCMBuffer::make(written->processingFormat(), 10000);
  ASSERT_FALSE(written->read(*buffer));
  EXPECT_EQ(buffer->frameLength(), 10000u);
  EXPECT_FLOAT_EQ(buffer->floatChannelData()[0][0], 0.5f);
  EXPECT_FLOAT_EQ(buffer->floatChannelData()[1][9999], 0.5f);
}

// While it renders, the file's header lags its data by at most a second (it
// is not rewritten after every slice); once the render returns it is up to
// date with the file still open.
TEST_F(RenderToFile, TheHeaderFollowsTheRenderWithinASecond) {
  play(0.25f);
  std::vector<std::pair<int64_t, int64_t>> seen;  // frames written, frames the header tells
  render(engine, *file, 4096, 3.0, false, 0.00005f, nullptr, [&](double) {
    seen.emplace_back(file->length(), AVAudioFile::forReading(file->url())->length());
  });
  ASSERT_FALSE(seen.empty());
  for (const auto& [written, told] : seen) {
    EXPECT_LE(told, written);
    EXPECT_GT(told, written - 44100 - 4096);
  }
  EXPECT_LT(seen.front().second, seen.front().first);  // not after every slice
  EXPECT_EQ(AVAudioFile::forReading(file->url())->length(), 3 * 44100);
}

TEST_F(RenderToFile, NegativeDurationFailsBeforeTheEngineIsTouched) {
  play(0.5f);
  for (double seconds : {-1.0, std::nan("")}) {
    try {
      renderFor(seconds);
      FAIL() << seconds;
    } catch (const AudioError& error) {
      EXPECT_EQ(error.domain, "AVAudioEngine ext");
      EXPECT_EQ(error.code, 1);
      EXPECT_EQ(error.localizedDescription, "Seconds needs to be a positive value");
    }
  }
  EXPECT_FALSE(engine.isInManualRenderingMode());
}

TEST_F(RenderToFile, ZeroDurationWritesNothingAndFinishes) {
  play(0.5f);
  renderFor(0);
  EXPECT_EQ(file->length(), 0);
  EXPECT_TRUE(progress.empty());
  EXPECT_FALSE(engine.isRunning());
  EXPECT_FALSE(engine.isInManualRenderingMode());
}

TEST_F(RenderToFile, UntilSilentEndsAfterThreeSilentSlicesPastTheLength) {
  play(0.0f);
  renderFor(8192.0 / 44100.0, true);
  EXPECT_EQ(file->length(), 4 * 4096);  // half, full (silent 1), silent 2, silent 3

  // A sounding source keeps the count at 0 until it stops: bounded here by a
  // source that falls silent after 5 slices.
  int slicesLeft = 5;
  auto fading = AVAudioSourceNode::make(
      [&](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t count) {
        const float level = slicesLeft-- > 0 ? 0.5f : 0.0f;
        for (uint32_t c = 0; c < count; ++c) std::fill_n(channels[c], frames, level);
        return noErr;
      });
  AVAudioEngine other;
  other.attachNode(fading);
  other.connect(fading, other.outputNode().shared_from_this(), nullptr);
  auto tail = AVAudioFile::forWriting((folder.path() / "tail.caf").string(),
                                      {{AVFormatIDKey, int64_t{kAudioFormatLinearPCM}},
                                       {AVSampleRateKey, 44100.0},
                                       {AVNumberOfChannelsKey, int64_t{2}},
                                       {AVLinearPCMBitDepthKey, int64_t{32}},
                                       {AVLinearPCMIsFloatKey, true}});
  render(other, *tail, 1024, 1024.0 / 44100.0, true, 0.00005f, nullptr, nullptr);
  EXPECT_EQ(tail->length(), 8 * 1024);
}

TEST_F(RenderToFile, UntilSilentOfASourceThatNeverFallsSilentEndsAtTheLongestTail) {
  LogCapture log;
  play(0.5f);
  renderFor(0.5, true);
  // Whole slices, up to the first at or past the duration plus the tail.
  const auto limit = static_cast<int64_t>(44100 * (0.5 + renderUntilSilentMaximumTail));
  EXPECT_GE(file->length(), limit);
  EXPECT_LT(file->length(), limit + 4096);
  EXPECT_TRUE(log.contains("Still not silent"));
  EXPECT_FALSE(engine.isInManualRenderingMode());
}

TEST_F(RenderToFile, RenderStatusesRetryFailOrFinish) {
  play(0.5f);
  engine.queueRenderStatuses({AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext,
                              AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext});
  LogCapture capture;
  renderFor(100.0 / 44100.0);
  EXPECT_EQ(file->length(), 100);
  EXPECT_EQ(capture.messages(platform::log::Channel::unified).size(), 2u);

  engine.queueRenderStatuses({static_cast<AVAudioEngineManualRenderingStatus>(7)});
  renderFor(200.0 / 44100.0);
  EXPECT_TRUE(capture.contains("Unknown render result: 7"));
  EXPECT_EQ(file->length(), 100);
  EXPECT_FALSE(engine.isInManualRenderingMode());

  engine.queueRenderStatuses({AVAudioEngineManualRenderingStatus::insufficientDataFromInputNode});
  try {
    renderFor(200.0 / 44100.0);
    FAIL();
  } catch (const AudioError& error) {
    EXPECT_EQ(error.localizedDescription, "render error");
  }
  EXPECT_FALSE(engine.isInManualRenderingMode());  // a failure puts it back too
  EXPECT_FALSE(engine.isRunning());
}

TEST_F(RenderToFile, AContextThatStaysBusyIsRetriedAFewTimesThenFails) {
  play(0.5f);
  engine.queueRenderStatuses(std::vector<AVAudioEngineManualRenderingStatus>(
      renderRetryLimit + 1, AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext));
  LogCapture capture;
  try {
    renderFor(100.0 / 44100.0);
    FAIL();
  } catch (const AudioError& error) {
    EXPECT_EQ(error.domain, "AVAudioEngine ext");
    EXPECT_EQ(error.localizedDescription, "render error");
  }
  EXPECT_EQ(capture.messages(platform::log::Channel::unified).size(),
            static_cast<size_t>(renderRetryLimit));
  EXPECT_EQ(file->length(), 0);
  EXPECT_FALSE(engine.isInManualRenderingMode());
  // The engine is usable again at once.
  renderFor(100.0 / 44100.0);
  EXPECT_EQ(file->length(), 100);
}

TEST_F(RenderToFile, TheEngineIsPutBackAsItWasFoundOnEveryExit) {
  play(0.5f);
  // Running in real time: refused arguments leave it untouched.
  ASSERT_FALSE(engine.start());
  const int starts = engine.startCount();
  for (double seconds : {-1.0, std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_THROW(renderFor(seconds), AudioError) << seconds;
  }
  EXPECT_EQ(engine.startCount(), starts);
  EXPECT_TRUE(engine.isRunning());
  EXPECT_FALSE(engine.isInManualRenderingMode());

  // A failed render, a slice size the engine refuses and a normal finish all
  // leave it running in real time again.
  engine.queueRenderStatuses({AVAudioEngineManualRenderingStatus::error});
  EXPECT_THROW(renderFor(0.01), AudioError);
  EXPECT_TRUE(engine.isRunning());
  EXPECT_FALSE(engine.isInManualRenderingMode());
  EXPECT_THROW(renderFor(0.01, false, 0), AudioError);
  EXPECT_TRUE(engine.isRunning());
  renderFor(0.01);
  EXPECT_TRUE(engine.isRunning());
  EXPECT_FALSE(engine.isInManualRenderingMode());
  engine.stop();

  // In manual rendering of its own (a test render): back in it afterwards.
  auto own = AVAudioFormat::standardFormat(22050, 1);
  ASSERT_FALSE(engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, own, 512));
  ASSERT_FALSE(engine.start());
  renderFor(0.01);
  EXPECT_TRUE(engine.isRunning());
  EXPECT_TRUE(engine.isInManualRenderingMode());
  EXPECT_EQ(engine.manualRenderingFormat()->sampleRate(), 22050.0);
  EXPECT_EQ(engine.manualRenderingMaximumFrameCount(), 512u);
  engine.stop();
  engine.disableManualRenderingMode();
}

TEST(EngineExtensions, InitializeMixerOnlyForARunningMixerWithoutInputs) {
  AVAudioEngine engine;
  auto mixer = AVAudioMixerNode::make();
  auto unit = std::make_shared<AVAudioUnit>();
  engine.attachNode(mixer);
  engine.attachNode(unit);
  EXPECT_EQ(initializeMixer(engine, mixer), nullptr);  // stopped
  ASSERT_FALSE(engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline,
                                                Settings::audioFormat(), 64));
  engine.start();
  EXPECT_EQ(initializeMixer(engine, unit), nullptr);  // not a mixer
  auto dummy = initializeMixer(engine, mixer);
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(engine.inputConnectionPoint(*mixer, 0)->node, dummy);
  EXPECT_EQ(initializeMixer(engine, mixer), nullptr);  // it has an input now
  EXPECT_EQ(engine.connections().size(), 1u);
}

TEST(EngineExtensions, ConnectAndDisconnectKeepTheNodesOtherOutputs) {
  AVAudioEngine engine;
  auto node = std::make_shared<AVAudioUnit>();
  auto t = AVAudioMixerNode::make();
  auto u = AVAudioMixerNode::make();
  for (std::shared_ptr<AVAudioNode> n :
       {std::shared_ptr<AVAudioNode>(node), std::shared_ptr<AVAudioNode>(t),
        std::shared_ptr<AVAudioNode>(u)}) {
    engine.attachNode(n);
  }
  auto format = Settings::audioFormat();
  connectNode(node, t, format);
  connectNode(node, t, format);
  connectNode(node, u, format);
  auto points = engine.outputConnectionPoints(*node, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], (AVAudioConnectionPoint{t, 0}));
  EXPECT_EQ(points[1], (AVAudioConnectionPoint{u, 0}));

  disconnectNode(node, t);
  points = engine.outputConnectionPoints(*node, 0);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].node, u);
  disconnectNode(node, t);  // feeds t no more: nothing changes
  EXPECT_EQ(engine.outputConnectionPoints(*node, 0).size(), 1u);
  disconnectNode(node, u);
  EXPECT_TRUE(engine.outputConnectionPoints(*node, 0).empty());
}
