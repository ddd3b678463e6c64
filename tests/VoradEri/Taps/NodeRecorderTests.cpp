#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <optional>
#include <mutex>
#include <filesystem>
#include <thread>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Taps/NodeRecorder.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/log/Log.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/VoradEri/NodeTestSupport.h"
#include "tests/VoradEri/Taps/TapTestSupport.h"
#include "tests/support/ALSAConfiguration.h"
#include "tests/support/Eventually.h"
#include "tests/support/TemporaryFolder.h"

using namespace VoradEri;
using platform::audio::AVAudioFile;
using platform::log::LogCapture;

namespace {

struct RecorderFixture : ::testing::Test {
  testsupport::TemporaryFolder folder{"node-recorder"};
  AudioEngine engine;
  std::shared_ptr<taptest::SineNode> sine = std::make_shared<taptest::SineNode>(441, 0.5f);

  RecorderFixture() {
    platform::foundation::setTemporaryDirectory(folder.string());
    engine.setOutput(sine);
    engine.startTest(10.0);
  }
  ~RecorderFixture() override {
    NodeRecorder::removeTempFiles();
    platform::foundation::setTemporaryDirectory(std::nullopt);
    Settings::setWaitForLastRecordingBuffer(false);
  }
  std::shared_ptr<AVAudioFile> newFile(const std::string& name) {
    return AVAudioFile::forWriting(folder.string() + "/" + name,
                                   Settings::audioFormat()->settings());
  }
  // Waits (real time) until the tap queue has delivered what was rendered.
  static bool waitFor(const std::function<bool()>& done) { return testsupport::eventually(done); }
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};

}  // namespace

TEST_F(RecorderFixture, RecordsWhatTheNodePlaysUntilStopped) {
  const std::string path = folder.string() + "/take.wav";
  auto recorder = NodeRecorder::make(sine, newFile("take.wav"), 0);
  recorder->record();
  EXPECT_TRUE(recorder->isRecording());
  engine.render(0.5);
  ASSERT_TRUE(waitFor([&] { return recorder->recordedDuration() >= 0.5; }));
  recorder->stop();
  EXPECT_FALSE(sine->source->hasTapOnBus(0));
  engine.render(0.2);
  settle();
  EXPECT_DOUBLE_EQ(recorder->recordedDuration(), 0.5);
  EXPECT_NEAR(recorder->recordBufferDuration(), 546 / 44100.0, 1e-9);  // the last, short slice

  recorder.reset();  // closes the file
  const auto stored = taptest::readChannel0(path);
  const auto expected = taptest::sine(22050, 441, 0.5f);
  ASSERT_EQ(stored.size(), expected.size());
  for (size_t i = 0; i < stored.size(); i += 97) ASSERT_NEAR(stored[i], expected[i], 1e-4) << i;
}

TEST_F(RecorderFixture, StopsByItselfOnceTheDurationIsReached) {
  auto recorder = NodeRecorder::make(sine, newFile("short.caf"), 0);
  recorder->setDurationToRecord(0.1);
  recorder->record();
  engine.render(0.5);
  ASSERT_TRUE(waitFor([&] { return !recorder->isRecording(); }));
  settle();
  // 4410 frames are reached within the fifth slice of 1024.
  EXPECT_DOUBLE_EQ(recorder->recordedDuration(), 5 * 1024 / 44100.0);
  EXPECT_FALSE(sine->source->hasTapOnBus(0));
}

TEST_F(RecorderFixture, RecordingTwiceStoppingTwiceAndNoEngineAreLogged) {
  LogCapture capture;
  auto recorder = NodeRecorder::make(sine, newFile("a.caf"), 0);
  recorder->stop();
  EXPECT_TRUE(capture.contains("Warning: Cannot stop recording, already stopped"));
  recorder->record();
  recorder->record();
  EXPECT_EQ(capture.messages(platform::log::Channel::unified).size(),
            3u);  // one start, one warning
  EXPECT_TRUE(capture.contains("Warning: already recording"));
  recorder->stop();

  auto loose =
      NodeRecorder::make(std::make_shared<VoradEri::testing::TestEffect>(), newFile("b.caf"), 0);
  loose->record();
  EXPECT_FALSE(loose->isRecording());
  EXPECT_TRUE(
      capture.contains("🛑 Error: Error recording. Input node 'TestEffect' has no engine."));

  // A bus the node lacks records nothing, and says so.
  auto wrongBus = NodeRecorder::make(sine, newFile("c.caf"), 3);
  EXPECT_EQ(wrongBus->bus(), 3);
  wrongBus->record();
  EXPECT_FALSE(wrongBus->isRecording());
}

TEST_F(RecorderFixture, TemporaryFilesGetDistinctNamesAndGoTogether) {
  platform::dispatch::ScopedVirtualClock clock(1'750'000'000.0);
  const std::string stamp =
      platform::foundation::DateFormatter("yyyy-MM-dd HH-mm-ss").string(1'750'000'000.0);
  auto first = NodeRecorder::make(sine);
  auto second = NodeRecorder::make(sine, nullptr, 3);
  EXPECT_EQ(second->bus(), 0);
  EXPECT_EQ(first->internalAudioFile()->url(), folder.string() + "/" + stamp + ".caf");
  EXPECT_EQ(second->internalAudioFile()->url(), folder.string() + "/" + stamp + " 2.caf");
  EXPECT_EQ(NodeRecorder::tempFiles().size(), 2u);

  LogCapture capture;
  NodeRecorder::removeTempFiles();
  EXPECT_TRUE(capture.contains("𝗫 Deleted tmp file at " + folder.string() + "/" + stamp + ".caf"));
  EXPECT_FALSE(std::filesystem::exists(first->internalAudioFile()->url()));
  EXPECT_TRUE(NodeRecorder::tempFiles().empty());

  // Recording again goes on in a new temporary file.
  clock->advance(1);
  first->record();
  EXPECT_NE(first->internalAudioFile()->url(), second->internalAudioFile()->url());
  EXPECT_TRUE(std::filesystem::exists(first->internalAudioFile()->url()));
  first->stop();
}

TEST_F(RecorderFixture, StopWaitsForTheLastBufferWhenAsked) {
  Settings::setWaitForLastRecordingBuffer(true);
  auto recorder = NodeRecorder::make(sine, newFile("wait.caf"), 0);
  platform::dispatch::ScopedVirtualClock clock;
  clock->setAutoAdvance(true);
  recorder->record();
  const double before = platform::dispatch::monotonicSeconds();
  recorder->stop();
  EXPECT_NEAR(platform::dispatch::monotonicSeconds() - before, 0.371519, 1e-6);
}

TEST_F(RecorderFixture, ResetEmptiesTheFileAndWriteFailuresAreLogged) {
  const std::string path = folder.string() + "/reset.caf";
  auto recorder = NodeRecorder::make(sine, newFile("reset.caf"), 0);
  recorder->record();
  engine.render(0.1);
  ASSERT_TRUE(waitFor([&] { return recorder->recordedDuration() >= 0.1; }));

  LogCapture capture;
  recorder->reset();
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_TRUE(capture.contains("File has been cleared"));
  EXPECT_EQ(recorder->recordedDuration(), 0);
  EXPECT_EQ(recorder->internalAudioFile()->url(), path);

  recorder->record();
  AVAudioFile::injectWriteFailure(path, -36);
  auto buffer = audiotest::makeBuffer({std::vector<float>(64, 0.1f), std::vector<float>(64, 0.1f)});
  recorder->process(*buffer, platform::audio::AVAudioTime());
  AVAudioFile::injectWriteFailure(path, std::nullopt);
  EXPECT_TRUE(capture.contains("Write failed: error -> "));
  // The take ends there: nothing later lands in the file, nor is logged again.
  EXPECT_FALSE(recorder->isRecording());
  recorder->process(*buffer, platform::audio::AVAudioTime());
  EXPECT_EQ(recorder->internalAudioFile()->length(), 0);
  const auto lines = capture.messages(platform::log::Channel::unified);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& line) { return line.find("Write failed") != std::string::npos; }),
            1);
}

TEST_F(RecorderFixture, StoppedByARefusedWriteItIsRecordingUntilTheStopIsDone) {
  // The tap thread stops the take; a caller that sees it stopped lets the
  // engine go, so the stop must be done with the node and engine by then.
  // Its wait for the last buffer, held on a virtual clock, keeps it midway.
  Settings::setWaitForLastRecordingBuffer(true);
  const std::string path = folder.string() + "/refused.caf";
  auto recorder = NodeRecorder::make(sine, newFile("refused.caf"), 0);
  platform::dispatch::ScopedVirtualClock clock;
  LogCapture capture;
  recorder->record();
  AVAudioFile::injectWriteFailure(path, -34);
  engine.render(0.1);
  ASSERT_TRUE(waitFor([&] {
    clock->advance(0.05);
    return !recorder->isRecording();
  }));
  AVAudioFile::injectWriteFailure(path, std::nullopt);
  EXPECT_FALSE(sine->avAudioNode()->hasTapOnBus(0));
  EXPECT_TRUE(capture.contains("Write failed: error -> "));
}

TEST_F(RecorderFixture, TheTemporaryFileIsInterleavedAndHoldsWhatWasPlayed) {
  auto recorder = NodeRecorder::make(sine);
  auto file = recorder->internalAudioFile();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->processingFormat()->isInterleaved());
  const std::string path = file->url();
  file.reset();
  recorder->record();
  engine.render(0.25);
  ASSERT_TRUE(waitFor([&] { return recorder->recordedDuration() >= 0.25; }));
  recorder->stop();
  recorder.reset();  // closes the file
  const auto stored = taptest::readChannel0(path);
  ASSERT_EQ(stored.size(), 11025u);
  const auto expected = taptest::sine(stored.size(), 441, 0.5f);
  for (size_t i = 0; i < stored.size(); i += 97) ASSERT_NEAR(stored[i], expected[i], 1e-4) << i;
}

namespace {

// The engine's hardware input as a node of the library.
class HardwareInput : public Node {
 public:
  explicit HardwareInput(AudioEngine& engine)
      : input_(engine.avEngine->inputNode().shared_from_this()) {}
  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override { return input_; }

 private:
  std::shared_ptr<platform::audio::AVAudioNode> input_;
};

}  // namespace

namespace {

// The file plugin copies what a capture device gives into a FIFO, read here
// until `cut`: then the copy fails (as an unplugged microphone's transfers
// do) and ALSA answers EIO.
class MicrophoneCable {
 public:
  explicit MicrophoneCable(std::string path) : path_(std::move(path)) {
    ::signal(SIGPIPE, SIG_IGN);  // a write to the cut FIFO fails instead
    ::mkfifo(path_.c_str(), 0600);
    // Open before the plugin's writer, which would otherwise block.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    reader_ = std::thread([this] {
      char bytes[65536];
      while (!cut_.load()) {
        if (::read(fd_, bytes, sizeof bytes) <= 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd_);
    });
  }
  ~MicrophoneCable() { cut(); }
  void cut() {
    cut_ = true;
    if (reader_.joinable()) reader_.join();
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> cut_{false};
  std::thread reader_;
};

}  // namespace

TEST(NodeRecorderOnADevice, ADeviceLostMidTakeEndsTheTakeWithWhatWasRecorded) {
  // Playback whose transfers start failing after a few periods, as an
  // unplugged interface's do (the file plugin copies what passes to a full
  // disk), or a capture that fails once something was recorded.
  testsupport::TemporaryFolder cables{"recorder-cable"};
  const std::string fifo = cables.string() + "/mic";
  testsupport::ALSAConfiguration alsa(
      "pcm.null { type null hint { show on description \"Discard\" } }\n"
      "pcm.dying { type file slave.pcm \"null\" file \"/dev/full\" format \"raw\" "
      "hint { show on description \"Dying\" } }\n"
      "pcm.mic { type file slave.pcm \"null\" file \"" + fifo + "\" format \"raw\" "
      "hint { show on description \"Mic\" } }\n");
  platform::audio::AudioHardware::setDevices({});
  struct Case {
    const char* lost;
    const char* device;
    bool input;  // the microphone is lost (and recorded), else the output
  };
  for (const Case& c : {Case{"output", "dying", false}, Case{"microphone", "mic", true}}) {
    SCOPED_TRACE(c.lost);
    testsupport::TemporaryFolder folder{"recorder-device"};
    std::optional<MicrophoneCable> cable;
    if (c.input) cable.emplace(fifo);
    LogCapture log;
    AudioEngine engine;
    auto sine = std::make_shared<taptest::SineNode>(441, 0.5f);
    engine.setOutput(sine);
    namespace audio = platform::audio;
    audio::AudioDeviceID dying = testsupport::ALSAConfiguration::idOf(c.device);
    auto& unit = c.input ? engine.avEngine->inputNode().audioUnit()
                         : engine.avEngine->outputNode().audioUnit();
    ASSERT_EQ(audio::AudioUnitSetProperty(*unit, audio::kAudioOutputUnitProperty_CurrentDevice,
                                          audio::kAudioUnitScope_Global, 0, &dying, sizeof dying),
              audio::noErr);
    std::shared_ptr<Node> recorded = sine;
    if (c.input) recorded = std::make_shared<HardwareInput>(engine);
    auto recorder = NodeRecorder::make(
        recorded, AVAudioFile::forWriting(folder.string() + "/take.caf",
                                          Settings::audioFormat()->settings()),
        0);
    recorder->record();
    engine.start();
    if (cable) {
      ASSERT_TRUE(testsupport::eventually([&] { return recorder->recordedDuration() > 0; }));
      cable->cut();
    }
    platform::dispatch::runMainUntil([&] { return !recorder->isRecording(); }, 60);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(engine.avEngine->isRunning());
    EXPECT_TRUE(log.contains("the recording ends"));
    EXPECT_TRUE(log.contains(fmt::format("\"{}\" failed: Input/output error", c.device)));
    // The take holds what was rendered before the loss, and stays whole.
    auto take = recorder->audioFile();
    ASSERT_TRUE(take);
    EXPECT_GT(take->length(), 0);
    EXPECT_DOUBLE_EQ(recorder->recordedDuration(),
                     double(take->length()) / take->fileFormat()->sampleRate());
  }
  platform::audio::AudioHardware::restoreDefaults();
}

namespace {

template <typename Call>
double secondsTaken(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A call that must not wait for something the test holds still: run on a
// thread of its own, it returns within a generous while (a call that waited
// would never return). Whether it did; the thing held is let go (`release`)
// only when it did not, and the call is waited for either way.
template <typename Call, typename Release>
bool returnsWhileHeld(Call call, Release release) {
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    call();
    returned.store(true);
  });
  const bool inTime = testsupport::eventually([&] { return returned.load(); });
  if (!inTime) release();
  caller.join();
  return inTime;
}

// Reads the recorder's counts every few milliseconds on a thread of its own,
// as a display does, counting the reads that returned.
class CountsPoller {
 public:
  explicit CountsPoller(std::shared_ptr<NodeRecorder> recorder)
      : thread_([this, recorder] {
          while (!done_.load()) {
            (void)recorder->recordedDuration();
            (void)recorder->recordedGapDuration();
            reads_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~CountsPoller() { finish(); }
  // Stops reading, and lets the recorder go.
  void finish() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // Whether reads go on returning now: a read that waits for something held
  // still would not.
  bool keepsReading() const {
    const uint64_t from = reads_.load();
    return testsupport::eventually([&] { return reads_.load() >= from + 3; });
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> reads_{0};
  std::thread thread_;
};

// A disk that can be held still: a write that reaches it then waits there
// until it is let go.
class DiskGate {
 public:
  explicit DiskGate(bool held) : held_(held) {}
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    opened_.notify_all();
  }
  // Writes waiting at the disk.
  int waiting() const { return waiting_.load(); }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    opened_.wait(lock, [&] { return !held_; });
    --waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool held_;
  std::atomic<int> waiting_{0};
};

// The frames of `stored` in the ranges `silent` ([from, to)) are silent,
// and every other one is the source's sine, the first at `offset` in it.
void expectSineWithSilence(const std::vector<float>& stored,
                           const std::vector<std::pair<size_t, size_t>>& silent,
                           size_t offset = 0) {
  const auto expected = taptest::sine(offset + stored.size(), 441, 0.5f);
  for (size_t i = 0; i < stored.size(); ++i) {
    if (std::any_of(silent.begin(), silent.end(),
                    [&](const auto& range) { return i >= range.first && i < range.second; })) {
      ASSERT_EQ(stored[i], 0.0f) << i;
    } else {
      ASSERT_NEAR(stored[i], expected[offset + i], 1e-4) << i;
    }
  }
}

// The recorder's take, once whole, is the stream's first `streamed` frames
// but its last `gap` seconds, which are silent. Closes the file.
template <typename Recorder>
void expectTheStreamEndingInSilence(std::shared_ptr<Recorder>& recorder, int64_t streamed,
                                    double gap) {
  const auto take = recorder->audioFile();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->length(), streamed);
  const std::string path = take->url();
  recorder.reset();
  const auto stored = taptest::readChannel0(path);
  ASSERT_EQ(stored.size(), size_t(streamed));
  expectSineWithSilence(stored, {{stored.size() - size_t(std::llround(gap * 44100)), stored.size()}});
}

// The file at `path` is the stream's first `streamed` frames, but for one
// run of silence exactly `dropped` frames long that begins after the
// recorder's backlog (less the part of a slice that did not fit).
void expectTheStreamWithAGapOf(const std::string& path, int64_t streamed, uint64_t dropped) {
  const auto stored = taptest::readChannel0(path);
  ASSERT_EQ(stored.size(), size_t(streamed));
  const auto expected = taptest::sine(stored.size(), 441, 0.5f);
  size_t silent = 0;
  size_t gapStart = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == 0.0f && expected[i] != 0.0f) {
      if (silent++ == 0) gapStart = i;
      continue;
    }
    ASSERT_NEAR(stored[i], expected[i], 1e-4) << i;
  }
  EXPECT_EQ(silent, dropped);
  EXPECT_GE(gapStart + 512, size_t(NodeRecorder::recordingBacklogSeconds * 44100));
}

// A recorder whose disk stalls until released, and which writes silence
// (the gaps) `slowdown` times slower than it lasts once told to.
class StallingRecorder : public NodeRecorder {
 public:
  static std::shared_ptr<StallingRecorder> make(std::shared_ptr<Node> node,
                                                std::shared_ptr<AVAudioFile> file) {
    return std::shared_ptr<StallingRecorder>(new StallingRecorder(std::move(node), std::move(file)));
  }
  void release() { gate_.release(); }
  int writesHeld() const { return gate_.waiting(); }
  void slowSilenceDown(double slowdown) { silenceSlowdown_.store(slowdown); }
  // Whether a silent buffer has reached the disk.
  bool wroteSilence() const { return wroteSilence_.load(); }

 protected:
  std::optional<platform::audio::AudioError> writeToFile(
      AVAudioFile& file, const platform::audio::AVAudioPCMBuffer& buffer) override {
    gate_.pass();
    const float* samples = buffer.floatChannelData()[0];
    if (std::all_of(samples, samples + buffer.frameLength(), [](float x) { return x == 0; })) {
      wroteSilence_.store(true);
      std::this_thread::sleep_for(std::chrono::duration<double>(
          silenceSlowdown_.load() * buffer.frameLength() / buffer.format()->sampleRate()));
    }
    return NodeRecorder::writeToFile(file, buffer);
  }

 private:
  StallingRecorder(std::shared_ptr<Node> node, std::shared_ptr<AVAudioFile> file)
      : NodeRecorder(std::move(node), std::move(file), 0, true) {}
  DiskGate gate_{true};
  std::atomic<double> silenceSlowdown_{0};
  std::atomic<bool> wroteSilence_{false};
};

// What `stop` logs when it returns before the file has taken the whole take.
constexpr const char* stillOnItsWay = "seconds are still on their way to the file";

}  // namespace

TEST(NodeRecorderOnADevice, AStallLongerThanTheBacklogLeavesASilentGapOfWhatWasDropped) {
  testsupport::TemporaryFolder folder{"recorder-stall"};
  const std::string path = folder.string() + "/take.caf";
  LogCapture log;
  AudioEngine engine;
  auto sine = std::make_shared<taptest::SineNode>(441, 0.5f);
  engine.setOutput(sine);
  auto recorder =
      StallingRecorder::make(sine, AVAudioFile::forWriting(path, Settings::audioFormat()->settings()));
  recorder->record();
  engine.start();
  // The disk stalls on the first buffer while the engine plays a second
  // longer than the recorder's backlog.
  auto rendered = [&] {
    const auto time = sine->source->lastRenderTime();
    return time ? time->sampleTime() : int64_t{0};
  };
  const auto beyond = int64_t((NodeRecorder::recordingBacklogSeconds + 1) * 44100);
  ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return rendered() >= beyond; }, 60));
  recorder->release();
  const int64_t releasedAt = rendered();
  ASSERT_TRUE(platform::dispatch::runMainUntil(
      [&] { return recorder->recordedDuration() * 44100 >= double(releasedAt); }, 60));
  engine.stop();
  // Everything the tap kept has reached the file (on a slow machine the
  // writer may have fallen behind again, and slices at the end been dropped
  // as well: their silence closes the take).
  const int64_t streamed = engine.avEngine->manualRenderingSampleTime();
  ASSERT_TRUE(platform::dispatch::runMainUntil([&] {
    const double unfilled = double(sine->source->tapDrops(0).frames) -
                            recorder->recordedGapDuration() * 44100;
    return recorder->recordedDuration() * 44100 + unfilled >= double(streamed) - 0.5;
  }, 60));
  const auto dropped = sine->source->tapDrops(0);
  recorder->stop();
  ASSERT_GT(dropped.frames, 0u);
  EXPECT_NEAR(recorder->recordedGapDuration(), double(dropped.frames) / 44100, 1e-9);

  // The take is as long as the stream: each frame where it played, silence
  // exactly as long as what was dropped.
  EXPECT_DOUBLE_EQ(recorder->recordedDuration(), double(streamed) / 44100);
  recorder.reset();  // closes the file
  expectTheStreamWithAGapOf(path, streamed, dropped.frames);
  EXPECT_TRUE(log.contains("seconds are silence where the tap dropped slices"));
}

TEST(NodeRecorderOnADevice, StoppedWhileTheGapOfALongStallIsWrittenTheStopReturnsWithinItsBound) {
  testsupport::TemporaryFolder folder{"recorder-stall-gap"};
  const std::string path = folder.string() + "/take.caf";
  AudioEngine engine;
  auto sine = std::make_shared<taptest::SineNode>(441, 0.5f);
  engine.setOutput(sine);
  auto recorder =
      StallingRecorder::make(sine, AVAudioFile::forWriting(path, Settings::audioFormat()->settings()));
  // The gap, a second and a half, takes the disk twelve seconds: far past
  // the stop's bound.
  recorder->slowSilenceDown(8);
  CountsPoller poller(recorder);
  LogCapture log;
  recorder->record();
  engine.start();
  // While a write is held at the stalled disk, the counts go on answering.
  ASSERT_TRUE(testsupport::eventually([&] { return recorder->writesHeld() > 0; }));
  EXPECT_TRUE(poller.keepsReading());
  // A stall a second and a half longer than the backlog: as much silence
  // follows what the tap kept.
  const auto beyond = int64_t((NodeRecorder::recordingBacklogSeconds + 1.5) * 44100);
  ASSERT_TRUE(platform::dispatch::runMainUntil(
      [&] {
        const auto time = sine->source->lastRenderTime();
        return time && time->sampleTime() >= beyond;
      },
      60));
  recorder->release();
  ASSERT_TRUE(testsupport::eventually([&] { return recorder->wroteSilence(); }, 60));
  engine.stop();
  const int64_t streamed = engine.avEngine->manualRenderingSampleTime();
  const auto dropped = sine->source->tapDrops(0);
  const double stopped = secondsTaken([&] { recorder->stop(); });
  fmt::print("[ a gap written at an eighth of real-time speed ] stop {:.3f} s\n", stopped);
  // The stop waited for the piece of the gap in hand and its own bound, no
  // more: the rest of the gap and what followed it went to the writer.
  EXPECT_LT(stopped, 30);
  EXPECT_TRUE(log.contains(stillOnItsWay));
  EXPECT_DOUBLE_EQ(recorder->recordedDuration(), double(streamed) / 44100);
  EXPECT_NEAR(recorder->recordedGapDuration(), double(dropped.frames) / 44100, 1e-9);
  poller.finish();
  recorder->slowSilenceDown(0);  // the disk recovers
  // Whole once written: the frames after the gap are kept.
  const auto take = recorder->audioFile();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->length(), streamed);
  recorder.reset();  // closes the file
  expectTheStreamWithAGapOf(path, streamed, dropped.frames);
}

namespace {

// A recorder whose disk takes `slowdown` times as long as the audio it is
// given lasts, and can be held still.
class SlowRecorder : public NodeRecorder {
 public:
  static std::shared_ptr<SlowRecorder> make(std::shared_ptr<Node> node,
                                            std::shared_ptr<AVAudioFile> file, double slowdown) {
    return std::shared_ptr<SlowRecorder>(new SlowRecorder(std::move(node), std::move(file), slowdown));
  }
  void holdDisk() { gate_.hold(); }
  void releaseDisk() { gate_.release(); }
  int writesHeld() const { return gate_.waiting(); }
  void setSlowdown(double slowdown) { slowdown_.store(slowdown); }

 protected:
  std::optional<platform::audio::AudioError> writeToFile(
      AVAudioFile& file, const platform::audio::AVAudioPCMBuffer& buffer) override {
    gate_.pass();
    std::this_thread::sleep_for(std::chrono::duration<double>(
        slowdown_.load() * buffer.frameLength() / buffer.format()->sampleRate()));
    return NodeRecorder::writeToFile(file, buffer);
  }

 private:
  SlowRecorder(std::shared_ptr<Node> node, std::shared_ptr<AVAudioFile> file, double slowdown)
      : NodeRecorder(std::move(node), std::move(file), 0, true), slowdown_(slowdown) {}
  std::atomic<double> slowdown_;
  DiskGate gate_{false};
};

}  // namespace

TEST(NodeRecorderOnADevice, StoppedWithABacklogTheTakeHoldsEveryFrameRenderedOrSaysWhatItLost) {
  struct Case {
    const char* writer;
    double slowdown;
    // At the stop's bound the file still lacks seconds of the take (a
    // disk this slow needs more than 6 s for it).
    bool behindAtTheBound;
    // The disk is held still through the stop's bound: what the tap could
    // not hand over is lost.
    bool held;
  };
  for (const Case& c :
       {Case{"half real-time speed", 2, false, false}, Case{"a quarter", 4, false, false},
        Case{"an eighth", 8, true, false}, Case{"held through the stop's bound", 2, false, true}}) {
    SCOPED_TRACE(c.writer);
    testsupport::TemporaryFolder folder{"recorder-backlog"};
    const std::string path = folder.string() + "/take.caf";
    LogCapture log;
    AudioEngine engine;
    auto sine = std::make_shared<taptest::SineNode>(441, 0.5f);
    engine.setOutput(sine);
    auto recorder = SlowRecorder::make(
        sine, AVAudioFile::forWriting(path, Settings::audioFormat()->settings()), c.slowdown);
    recorder->record();
    engine.start();
    auto rendered = [&] {
      const auto time = sine->source->lastRenderTime();
      return time ? time->sampleTime() : int64_t{0};
    };
    ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return rendered() >= 44100 * 6 / 5; }, 60));
    engine.stop();
    const int64_t streamed = engine.avEngine->manualRenderingSampleTime();
    double stopped = 0;
    if (c.held) {
      recorder->holdDisk();
      ASSERT_TRUE(testsupport::eventually([&] { return recorder->writesHeld() > 0; }));
      std::thread stopping([&] { recorder->stop(); });
      // The stop's bound has run out once it lets the tap go (waiting
      // still for the write in flight).
      const bool tapGone =
          testsupport::eventually([&] { return !sine->source->hasTapOnBus(0); }, 60);
      recorder->releaseDisk();
      stopping.join();
      ASSERT_TRUE(tapGone);
    } else {
      stopped = secondsTaken([&] { recorder->stop(); });
      // Within its bound: a generous outer limit, as a slower disk would
      // take far longer for the take (what it did at the bound, below).
      EXPECT_LT(stopped, 30);
    }
    if (c.behindAtTheBound) EXPECT_TRUE(log.contains(stillOnItsWay));

    // As long as the stream: the source's frames, then silence for what
    // could not be handed over in time, counted and named.
    EXPECT_DOUBLE_EQ(recorder->recordedDuration(), double(streamed) / 44100);
    const double gap = recorder->recordedGapDuration();
    fmt::print("[ a backlog behind a disk at {} ] stop {:.3f} s, {:.4f} s of silence\n", c.writer,
               stopped, gap);
    if (c.held) {
      EXPECT_GT(gap, 0.1);
      EXPECT_TRUE(log.contains("were still waiting for the file when the recording stopped"));
    } else {
      EXPECT_EQ(gap, 0);
    }
    // Readable once the rest has reached the disk as well.
    expectTheStreamEndingInSilence(recorder, streamed, gap);
  }
}

namespace {

// An engine that plays a sine in real time (on the default device) into a
// recorder on a disk `slowdown` times slower than the audio.
struct SlowDiskTake {
  explicit SlowDiskTake(double slowdown) {
    engine.setOutput(sine);
    recorder = SlowRecorder::make(
        sine, AVAudioFile::forWriting(path, Settings::audioFormat()->settings()), slowdown);
  }
  // Plays `seconds` more, then stops the engine: the frames streamed since
  // the engine was made (0 when it did not play).
  int64_t play(double seconds) {
    const int64_t from = engine.avEngine->manualRenderingSampleTime();
    engine.start();
    const bool played = platform::dispatch::runMainUntil(
        [&] {
          const auto time = sine->source->lastRenderTime();
          return time && time->sampleTime() >= from + int64_t(seconds * 44100);
        },
        60);
    engine.stop();
    return played ? engine.avEngine->manualRenderingSampleTime() : 0;
  }

  testsupport::TemporaryFolder folder{"recorder-slow-disk"};
  const std::string path = folder.string() + "/take.caf";
  AudioEngine engine;
  std::shared_ptr<taptest::SineNode> sine = std::make_shared<taptest::SineNode>(441, 0.5f);
  std::shared_ptr<SlowRecorder> recorder;
};

}  // namespace

TEST(NodeRecorderOnADevice, BehindASlowDiskTheCountsAndTheCallsAfterAStopDoNotWaitForTheDisk) {
  enum class Next {
    take,               // the next take, stopped once its frames are on disk
    takeStoppedAtOnce,  // ... stopped while still behind the last take
    takeOnANewFile,     // ... after the file was deleted
    reset,
  };
  struct Case {
    const char* disk;
    double slowdown;
    Next next;
  };
  for (const Case& c :
       {Case{"half speed", 2, Next::take}, Case{"a quarter", 4, Next::take},
        Case{"an eighth", 8, Next::take},
        Case{"an eighth, the next take stopped at once", 8, Next::takeStoppedAtOnce},
        Case{"an eighth, the file deleted before the next take", 8, Next::takeOnANewFile},
        Case{"an eighth, then reset", 8, Next::reset}}) {
    SCOPED_TRACE(c.disk);
    SlowDiskTake world(c.slowdown);
    // A take on a new file goes into a new temporary file there.
    struct TemporaryFiles {
      explicit TemporaryFiles(const std::string& folder) {
        platform::foundation::setTemporaryDirectory(folder);
      }
      ~TemporaryFiles() {
        NodeRecorder::removeTempFiles();
        platform::foundation::setTemporaryDirectory(std::nullopt);
      }
    } temporaryFiles(world.folder.string());
    auto& recorder = world.recorder;
    CountsPoller poller(recorder);
    LogCapture log;
    recorder->record();
    const int64_t first = world.play(1.2);
    ASSERT_GT(first, 0);
    const double stopped = secondsTaken([&] { recorder->stop(); });
    // Within its bound (a generous outer limit), the rest of the take
    // handed to the writer: an eighth-speed disk needs more than 6 s for it.
    EXPECT_LT(stopped, 30);
    const bool writerAtWork = c.slowdown >= 8;
    if (writerAtWork) EXPECT_TRUE(log.contains(stillOnItsWay));
    // Nothing lost: the frames are in memory.
    EXPECT_EQ(recorder->recordedGapDuration(), 0);
    EXPECT_DOUBLE_EQ(recorder->recordedDuration(), double(first) / 44100);

    // From here the disk is held still, with the writer's write in it: a
    // call that waited for it would never return.
    recorder->holdDisk();
    auto releaseDisk = [&] { recorder->releaseDisk(); };
    if (writerAtWork) {
      ASSERT_TRUE(testsupport::eventually([&] { return recorder->writesHeld() > 0; }));
    }
    EXPECT_TRUE(poller.keepsReading());
    double next = 0;
    double stoppedAgain = 0;
    int64_t second = first;
    std::string path = world.path;
    int64_t offset = 0;  // the stream's frame the file starts with
    if (c.next == Next::reset) {
      EXPECT_TRUE(returnsWhileHeld([&] { next = secondsTaken([&] { recorder->reset(); }); },
                                   releaseDisk));
      releaseDisk();
      offset = first;  // the file starts over
      EXPECT_EQ(recorder->recordedDuration(), 0);
      EXPECT_EQ(recorder->recordedGapDuration(), 0);
    } else {
      if (c.next == Next::takeOnANewFile) std::filesystem::remove(world.path);
      // The next take starts at once; its frames wait for the writer.
      EXPECT_TRUE(returnsWhileHeld([&] { next = secondsTaken([&] { recorder->record(); }); },
                                   releaseDisk));
      EXPECT_TRUE(recorder->isRecording());
      EXPECT_EQ(recorder->recordedGapDuration(), 0);  // what the last take lost is not this one's
      if (c.next == Next::takeOnANewFile) {
        path = recorder->internalAudioFile()->url();
        EXPECT_NE(path, world.path);
        offset = first;
      }
      if (c.next != Next::takeStoppedAtOnce) releaseDisk();
      second = world.play(0.3);
      ASSERT_GT(second, first);
      if (c.next != Next::takeStoppedAtOnce) {
        ASSERT_TRUE(testsupport::eventually(
            [&] { return recorder->recordedDuration() * 44100 >= double(second - offset) - 0.5; },
            120));
        stoppedAgain = secondsTaken([&] { recorder->stop(); });
        EXPECT_LT(stoppedAgain, 30);
      } else {
        // Still behind the last take, with the disk held: the take's frames
        // go to the writer.
        log.clear();
        EXPECT_TRUE(returnsWhileHeld(
            [&] { stoppedAgain = secondsTaken([&] { recorder->stop(); }); }, releaseDisk));
        EXPECT_TRUE(log.contains(stillOnItsWay));
        releaseDisk();
      }
    }
    EXPECT_EQ(recorder->recordedGapDuration(), 0);
    EXPECT_DOUBLE_EQ(recorder->recordedDuration(), double(second - offset) / 44100);
    fmt::print("[ disk at {} ] stop {:.3f} s, {} {:.3f} s, next stop {:.3f} s\n", c.disk, stopped,
               c.next == Next::reset ? "reset" : "record", next, stoppedAgain);

    // The takes whole, one after the other: the stream.
    poller.finish();
    const auto take = recorder->audioFile();
    ASSERT_TRUE(take);
    EXPECT_EQ(take->length(), second - offset);
    recorder.reset();  // closes the file
    if (c.next == Next::reset) continue;
    const auto stored = taptest::readChannel0(path);
    ASSERT_EQ(stored.size(), size_t(second - offset));
    expectSineWithSilence(stored, {}, size_t(offset));
  }
}

TEST(NodeRecorderOnADevice, TakesPiledUpBehindAHeldDiskKeepABacklogOfFramesAndSayTheRestLost) {
  SlowDiskTake world(8);
  auto& recorder = world.recorder;
  LogCapture log;
  recorder->record();
  const int64_t first = world.play(2);
  ASSERT_GT(first, 0);
  recorder->stop();
  // The writer owes most of the take (an eighth-speed disk needs 16 s for
  // it), and the disk is held still from here.
  ASSERT_TRUE(log.contains(stillOnItsWay));
  recorder->holdDisk();
  ASSERT_TRUE(testsupport::eventually([&] { return recorder->writesHeld() > 0; }));
  recorder->record();
  const int64_t second = world.play(3);
  ASSERT_GT(second, first);
  EXPECT_TRUE(returnsWhileHeld([&] { recorder->stop(); }, [&] { recorder->releaseDisk(); }));
  // The writer holds a backlog's worth of frames: the rest of the first
  // take and the start of this one; the end of this one is silence, said.
  const double gap = recorder->recordedGapDuration();
  fmt::print("[ a take of 3 s behind a held disk ] {:.4f} s of it silence\n", gap);
  EXPECT_GT(gap, 0.1);
  EXPECT_LT(gap, 3);
  EXPECT_TRUE(log.contains("were still waiting for the file when the recording stopped"));
  EXPECT_DOUBLE_EQ(recorder->recordedDuration(), double(second) / 44100);
  recorder->setSlowdown(0);
  recorder->releaseDisk();
  expectTheStreamEndingInSilence(recorder, second, gap);
}

TEST(NodeRecorderOnADevice, ATakeWithADurationBehindASlowDiskIsAsLongAsItsDuration) {
  struct Case {
    const char* how;
    double slowdown;
    double duration;
    double callerStopsAfter;  // seconds played; 0: the take ends by itself
  };
  for (const Case& c : {Case{"ending by itself on a quarter-speed disk", 4, 2, 0},
                        Case{"stopped by its caller on an eighth-speed disk", 8, 0.5, 1}}) {
    SCOPED_TRACE(c.how);
    SlowDiskTake world(c.slowdown);
    auto& recorder = world.recorder;
    recorder->setDurationToRecord(c.duration);
    recorder->record();
    double stopped = 0;
    if (c.callerStopsAfter > 0) {
      ASSERT_GT(world.play(c.callerStopsAfter), 0);
      stopped = secondsTaken([&] { recorder->stop(); });
      EXPECT_LT(stopped, 30);  // an outer limit: the take's length is the point
    } else {
      // Long enough for the tap to drop slices after the take's end.
      world.engine.start();
      ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return !recorder->isRecording(); }, 120));
      world.engine.stop();
    }
    const double slice = recorder->recordBufferDuration();
    const double length = recorder->recordedDuration();
    EXPECT_GE(length, c.duration);
    EXPECT_LE(length, c.duration + slice + 1e-9);
    const double gap = recorder->recordedGapDuration();
    fmt::print("[ a take of {} s {} ] {:.4f} s long, {:.4f} s of it silence, stop {:.3f} s\n",
               c.duration, c.how, length, gap, stopped);
    const auto take = recorder->audioFile();
    ASSERT_TRUE(take);
    EXPECT_DOUBLE_EQ(double(take->length()) / 44100, length);
    recorder.reset();  // closes the file
    const auto stored = taptest::readChannel0(world.path);
    // Silence only for what the tap lost before the take's end.
    expectSineWithSilence(stored, {{stored.size() - size_t(std::llround(gap * 44100)), stored.size()}});
  }
}

namespace {

// Records two seconds into a file that the disk stops taking after about
// half a second (a file-size limit, in a child process of its own: the
// limit holds for every file the process writes). Problems go to standard
// error; the exit code counts them.
int recordOntoAFullDisk() {
  testsupport::TemporaryFolder folder{"recorder-full-disk"};
  const std::string path = folder.string() + "/take.caf";
  std::signal(SIGXFSZ, SIG_IGN);
  int problems = 0;
  auto problem = [&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    ++problems;
  };
  LogCapture log;
  AudioEngine engine;
  auto sine = std::make_shared<taptest::SineNode>(441, 0.5f);
  engine.setOutput(sine);
  engine.startTest(3.0);
  auto recorder =
      NodeRecorder::make(sine, AVAudioFile::forWriting(path, Settings::audioFormat()->settings()), 0);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit limit = before;
  limit.rlim_cur = 150'001;
  setrlimit(RLIMIT_FSIZE, &limit);
  recorder->record();
  engine.render(2.0);
  for (int i = 0; i < 2000 && recorder->isRecording(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double recorded = recorder->recordedDuration();
  const bool stillRecording = recorder->isRecording();
  if (stillRecording) recorder->stop();
  setrlimit(RLIMIT_FSIZE, &before);
  const auto lines = log.messages(platform::log::Channel::unified);
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.find("Write failed") != std::string::npos;
  });
  recorder.reset();  // closes the file
  const auto stored = taptest::readChannel0(path);
  std::fprintf(stderr, "recorded %.4f s, the file holds %.4f s, %d write failures logged\n",
               recorded, double(stored.size()) / 44100, int(failures));
  if (stillRecording) problem("still recording after the disk refused a write");
  if (failures != 1) problem("the failure is not logged once");
  if (std::llround(recorded * 44100) != int64_t(stored.size()))
    problem("the recorded duration is not the file's");
  if (stored.size() < 44100 / 4) problem("the take lost what was written");
  const auto expected = taptest::sine(stored.size(), 441, 0.5f);
  for (size_t i = 0; i < stored.size(); ++i) {
    if (std::abs(stored[i] - expected[i]) > 1e-4) {
      problem("frame " + std::to_string(i) + " is not the source's");
      break;
    }
  }
  return problems;
}

}  // namespace

TEST(NodeRecorderOnAFullDisk, TheTakeEndsWithWhatIsOnDiskAndSaysSoOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(recordOntoAFullDisk()), ::testing::ExitedWithCode(0), "");
}

namespace {

// What a program's `main` does that records on a disk at an eighth of
// real-time speed, stops and returns at once, its take still on its way to
// the file (a new file in `folder`): the disk `heldForGood` or not.
void recordAndReturn(const std::filesystem::path& folder, bool heldForGood) {
  std::filesystem::create_directories(folder);
  AudioEngine engine;
  auto sine = std::make_shared<taptest::SineNode>(441, 0.5f);
  engine.setOutput(sine);
  engine.startTest(3.0);
  auto recorder = SlowRecorder::make(
      sine, AVAudioFile::forWriting((folder / "take.caf").string(), Settings::audioFormat()->settings()),
      8);
  recorder->record();
  engine.render(0.6);
  recorder->stop();  // 4.8 s of writing, 2 of them waited for
  if (heldForGood) recorder->holdDisk();
}

// The program of a test of the exit is a child process (the test run again
// from its start: code before the death test runs there too); it writes
// into a folder named after the test's own process.
std::filesystem::path folderAtExit(pid_t testProcess) {
  return std::filesystem::temp_directory_path() /
         ("recorder-at-exit-" + std::to_string(testProcess));
}

}  // namespace

TEST(NodeRecorderAtExit, AProgramEndingWhileTheWriterWritesKeepsTheWholeTake) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        recordAndReturn(folderAtExit(::getppid()), false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const auto folder = folderAtExit(::getpid());
  const auto stored = taptest::readChannel0((folder / "take.caf").string());
  std::filesystem::remove_all(folder);
  EXPECT_EQ(stored.size(), 26460u);
  expectSineWithSilence(stored, {});
}

TEST(NodeRecorderAtExit, AWriterStuckAtExitIsWaitedForABoundedWhileAndSaysWhatIsLost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        recordAndReturn(folderAtExit(::getppid()), true);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "The program ends before the recorder's writer is done: the last [0-9.]+ seconds "
      "of .*take.caf are lost");
  std::filesystem::remove_all(folderAtExit(::getpid()));
}
