#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "VoradEri/Internals/Settings/Settings.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using platform::audio::AVAudioCommonFormat;
using platform::audio::AVAudioFormat;
using platform::log::LogCapture;

namespace {

// Settings are process-wide: each test leaves them as it found them.
class SettingsTest : public ::testing::Test {
 protected:
  ~SettingsTest() override {
    Settings::setAudioFormat(format_);
    Settings::setBufferLength(bufferLength_);
    Settings::setRecordingBufferLength(recordingBufferLength_);
    Settings::setWaitForLastRecordingBuffer(wait_);
  }

 private:
  Settings::Format format_ = Settings::audioFormat();
  Settings::BufferLength bufferLength_ = Settings::bufferLength();
  Settings::BufferLength recordingBufferLength_ = Settings::recordingBufferLength();
  bool wait_ = Settings::waitForLastRecordingBuffer();
};

}  // namespace

TEST_F(SettingsTest, StartsWithTheStandardStereoFormatAt44100) {
  auto format = Settings::defaultAudioFormat();
  EXPECT_EQ(Settings::audioFormat(), format);  // the same object, not a copy
  EXPECT_EQ(Settings::sampleRate(), 44100.0);
  EXPECT_EQ(Settings::channelCount(), 2u);
  EXPECT_EQ(format->commonFormat(), AVAudioCommonFormat::pcmFormatFloat32);
  EXPECT_FALSE(format->isInterleaved());
  EXPECT_EQ(Settings::bufferLength(), Settings::BufferLength::veryLong);
  EXPECT_EQ(Settings::recordingBufferLength(), Settings::BufferLength::veryLong);
  EXPECT_FALSE(Settings::waitForLastRecordingBuffer());
  EXPECT_TRUE(Settings::loggingEnabled());
}

TEST_F(SettingsTest, RateAndChannelSettersKeepTheOtherHalf) {
  Settings::setSampleRate(48000.0);
  EXPECT_EQ(Settings::channelCount(), 2u);
  Settings::setChannelCount(1);
  EXPECT_EQ(Settings::sampleRate(), 48000.0);
  EXPECT_EQ(*Settings::audioFormat(), *AVAudioFormat::standardFormat(48000.0, 1));
  EXPECT_DOUBLE_EQ(duration(Settings::BufferLength::veryLong), 1024.0 / 48000.0);
}

TEST_F(SettingsTest, ARefusedFormatKeepsThePreviousOneAndIsLogged) {
  Settings::setSampleRate(48000.0);
  auto before = Settings::audioFormat();
  LogCapture capture;
  Settings::setChannelCount(0);
  Settings::setChannelCount(3);
  Settings::setSampleRate(-1.0);
  EXPECT_EQ(Settings::audioFormat(), before);
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].category, "settings");
  EXPECT_EQ(entries[0].level, platform::log::Level::error);
  EXPECT_TRUE(entries[0].message.starts_with("Settings.cpp:channelCount:")) << entries[0].message;
  EXPECT_TRUE(entries[2].message.starts_with("Settings.cpp:sampleRate:")) << entries[2].message;
}

TEST_F(SettingsTest, StoringNoFormatStoresAnEmptyOne) {
  Settings::setAudioFormat(AVAudioFormat::standardFormat(0, 2));
  EXPECT_EQ(*Settings::audioFormat(), AVAudioFormat());
  EXPECT_EQ(Settings::sampleRate(), 0.0);
  EXPECT_EQ(Settings::channelCount(), 0u);
}

TEST_F(SettingsTest, EitherSetterLeadsOutOfAnEmptyFormat) {
  struct Case {
    const char* what;
    void (*set)();
    double rate;
    uint32_t channels;
  };
  const Case cases[] = {
      {"rate", [] { Settings::setSampleRate(48000.0); }, 48000.0, 2},
      {"channels", [] { Settings::setChannelCount(1); }, 44100.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings::setAudioFormat(nullptr);
    c.set();
    EXPECT_EQ(*Settings::audioFormat(), *AVAudioFormat::standardFormat(c.rate, c.channels));
    EXPECT_DOUBLE_EQ(duration(Settings::BufferLength::veryLong), 1024.0 / c.rate);
  }
  // A refused value from an empty format leaves it empty, and the next good one still leads out.
  Settings::setAudioFormat(nullptr);
  LogCapture refusal;
  Settings::setSampleRate(-1.0);
  EXPECT_EQ(Settings::channelCount(), 0u);
  EXPECT_EQ(refusal.entries().size(), 1u);
  Settings::setSampleRate(96000.0);
  EXPECT_EQ(*Settings::audioFormat(), *AVAudioFormat::standardFormat(96000.0, 2));
}

TEST_F(SettingsTest, ConcurrentSettersNeverLoseEachOthersHalf) {
  std::thread rates([] {
    for (int i = 0; i < 500; ++i) Settings::setSampleRate(i % 2 ? 96000.0 : 48000.0);
  });
  std::thread channels([] {
    for (int i = 0; i < 500; ++i) Settings::setChannelCount(1);
  });
  std::thread readers([] {
    for (int i = 0; i < 2000; ++i) {
      auto format = Settings::audioFormat();
      ASSERT_TRUE(format->sampleRate() > 0);
    }
  });
  rates.join();
  channels.join();
  readers.join();
  EXPECT_EQ(Settings::channelCount(), 1u);
  EXPECT_EQ(Settings::sampleRate(), 96000.0);
}

TEST(BufferLength, RawValuesAndSampleCounts) {
  EXPECT_EQ(bufferLengthFromRawValue(4), std::nullopt);
  EXPECT_EQ(bufferLengthFromRawValue(5), Settings::BufferLength::shortest);
  EXPECT_EQ(bufferLengthFromRawValue(12), Settings::BufferLength::longest);
  EXPECT_EQ(bufferLengthFromRawValue(13), std::nullopt);
  EXPECT_EQ(bufferLengthFromSamplesCount(32), Settings::BufferLength::shortest);
  EXPECT_EQ(bufferLengthFromSamplesCount(1024), Settings::BufferLength::veryLong);
  EXPECT_EQ(bufferLengthFromSamplesCount(4096), Settings::BufferLength::longest);
  EXPECT_EQ(bufferLengthFromSamplesCount(0), std::nullopt);
  EXPECT_EQ(bufferLengthFromSamplesCount(3000), std::nullopt);
  uint32_t expected = 32;
  for (auto length : Settings::allBufferLengths) {
    EXPECT_EQ(samplesCount(length), expected);
    expected *= 2;
  }
}

TEST_F(SettingsTest, BufferDurationFollowsTheCurrentRate) {
  EXPECT_DOUBLE_EQ(duration(Settings::BufferLength::veryLong), 1024.0 / 44100.0);
  Settings::setSampleRate(96000.0);
  EXPECT_DOUBLE_EQ(duration(Settings::BufferLength::short_), 128.0 / 96000.0);
}

TEST(IOBufferDuration, IsTheOutputUnitsFrameSizeOverTheOutputRate) {
  platform::audio::AVAudioEngine engine;
  LogCapture capture;
  EXPECT_DOUBLE_EQ(getIOBufferDuration(engine), 512.0 / 44100.0);
  engine.outputNode().setOutputFormat(AVAudioFormat::standardFormat(48000.0, 2));
  EXPECT_DOUBLE_EQ(getIOBufferDuration(engine), 512.0 / 48000.0);
  engine.outputNode().setOutputFormat(nullptr);  // a device without a rate
  EXPECT_EQ(getIOBufferDuration(engine), 0.0);
  EXPECT_TRUE(capture.entries().empty());
}

TEST(IOBufferDuration, NoUnitGivesZeroAndAFailedReadIsLogged) {
  platform::audio::AVAudioEngine engine;
  LogCapture capture;
  engine.outputNode().setAudioUnit(nullptr);
  EXPECT_EQ(getIOBufferDuration(engine), 0.0);
  EXPECT_TRUE(capture.entries().empty());

  auto unit = std::make_shared<platform::audio::AudioUnit>();
  unit->setPropertyReadFailure(platform::audio::kAudioDevicePropertyBufferFrameSize, -10863);
  engine.outputNode().setAudioUnit(unit);
  EXPECT_EQ(getIOBufferDuration(engine), 0.0);
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, "settings");
  EXPECT_EQ(entries[0].level, platform::log::Level::error);
  EXPECT_TRUE(entries[0].message.starts_with("Settings.cpp:getIOBufferDuration(engine:):"))
      << entries[0].message;
  EXPECT_NE(entries[0].message.find(":error in get ioBufferDuration status -10863 ("),
            std::string::npos)
      << entries[0].message;
}
