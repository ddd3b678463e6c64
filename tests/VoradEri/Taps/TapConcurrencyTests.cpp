// The taps under traffic from the platform's threads: buffers arrive while
// the caller starts, stops, reads and records. Run under ThreadSanitizer to
// see the races these would be.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VoradEri/Taps/AmplitudeTap.h"
#include "VoradEri/Taps/MultiChannelInputNodeTap.h"
#include "platform/dispatch/Queue.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/VoradEri/NodeTestSupport.h"
#include "tests/support/TemporaryFolder.h"

using namespace VoradEri;
using platform::audio::AVAudioTime;

TEST(TapConcurrencyTests, AnalysisTapsStopAndReadWhileBuffersArrive) {
  // Atomic because the handler increments it while the test body reads it, possibly from different
  // threads.
  std::atomic<int> calls{0};
  auto tap = AmplitudeTap::make(std::make_shared<VoradEri::testing::TestEffect>(), 64,
                                StereoMode::center, AnalysisMode::rms, [&](float) { ++calls; });
  tap->start();
  std::atomic<bool> done{false};
  std::thread tapThread([&] {
    while (!done.load()) {
      tap->forwardTapBuffer(audiotest::makeBuffer({std::vector<float>(64, 0.5f)}),
                            std::make_shared<const AVAudioTime>());
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Each pass waits for the total to exceed i, so pass 199 needs 200 calls. The wait is bounded
    // and its result is ignored, so a timeout doesn't fail the test by itself.
    platform::dispatch::runMainUntil([&] { return calls.load() > i; }, 1.0);
    (void)tap->amplitude();
    // Restarts on passes 0, 10, 20 and so on, while tapThread keeps forwarding. The mode
    // alternates: left at 0 and 20, center at 10 and 30.
    if (i % 10 == 0) {
      tap->stop();
      tap->setStereoMode(i % 20 == 0 ? StereoMode::left : StereoMode::center);
      tap->start();
    }
  }
  // The producer must be joined before the last stop, or a late buffer could arrive after it.
  // Draining the main queue then lets pending work run before the final checks and while calls,
  // captured by reference, still exists.
  done.store(true);
  tapThread.join();
  tap->stop();
  platform::dispatch::drainMainQueue();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(tap->amplitude(), 0);
}

TEST(TapConcurrencyTests, InputRecorderTakesStartAndEndWhileBuffersArrive) {
  // Declared before the tap, so the folder is destroyed after the local tap handle.
  testsupport::TemporaryFolder folder{"input-traffic"};
  auto input = platform::audio::AVAudioInputNode::make();
  auto tap = MultiChannelInputNodeTap::make(input);
  tap->setDirectory(folder.string());
  tap->prepare(std::vector<int32_t>{0, 1});
  std::atomic<bool> done{false};
  std::thread tapThread([&] {
    const auto buffer =
        audiotest::makeBuffer({std::vector<float>(128, 0.25f), std::vector<float>(128, 0.5f)});
    while (!done.load()) tap->process(*buffer, AVAudioTime(int64_t{0}, 44100));
  });
  for (int take = 0; take < 5; ++take) {
    tap->record();
    // Leaves time for buffers to arrive between record and stop; tapThread also keeps processing
    // between takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tap->stop();
  }
  done.store(true);
  tapThread.join();
  tap->setRecordEnabled(false);
  EXPECT_EQ(tap->recordCounter(), 6);  // the first take's names came with prepare
}
