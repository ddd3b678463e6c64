#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/audio/hardware/CaptureRing.h"
#include "platform/log/Log.h"

using platform::audio::CaptureRing;

TEST(CaptureRing, EveryRunOfLostFramesIsAnOverrunCountedAndLoggedOnce) {
  platform::log::LogCapture log;
  std::atomic<uint64_t> deviceOverruns{0};
  CaptureRing ring(1, 64, 32, &deviceOverruns, "mic");
  std::vector<float> period(16, 0.5f);
  std::vector<std::vector<float>> out(1, std::vector<float>(16));
  auto lines = [&] {
    const auto all = log.messages(platform::log::Channel::unified);
    return std::count_if(all.begin(), all.end(), [](const std::string& line) {
      return line.find("mic: the capture lost frames") != std::string::npos;
    });
  };

  // Filling up at the start loses nothing.
  EXPECT_EQ(ring.read(out, 16), 0u);
  ring.write(period.data(), 16);
  ring.write(period.data(), 16);
  EXPECT_EQ(ring.read(out, 16), 16u);
  EXPECT_EQ(ring.read(out, 16), 16u);
  EXPECT_EQ(deviceOverruns.load(), 0u);

  // The reader finds it short once filled: silence went in, one overrun
  // however many reads it takes to fill up again.
  ring.write(period.data(), 8);
  EXPECT_EQ(ring.read(out, 16), 8u);
  EXPECT_EQ(ring.read(out, 16), 0u);
  EXPECT_EQ(deviceOverruns.load(), 1u);
  ring.write(period.data(), 16);  // the device's next period says it
  EXPECT_EQ(lines(), 1);
  ring.write(period.data(), 16);
  EXPECT_EQ(ring.read(out, 16), 16u);
  EXPECT_EQ(lines(), 1);

  // A full ring drops the newest frames: one overrun for the run of them.
  for (int i = 0; i < 6; ++i) ring.write(period.data(), 16);
  EXPECT_GT(ring.framesDropped(), 0u);
  EXPECT_EQ(deviceOverruns.load(), 2u);
  EXPECT_EQ(ring.overruns(), 2u);
  EXPECT_EQ(lines(), 2);
}
