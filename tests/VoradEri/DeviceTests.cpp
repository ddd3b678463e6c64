#include <gtest/gtest.h>

#include <unordered_set>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Hardware/AVAudioEngineDevices.h"
#include "VoradEri/Internals/Hardware/DeviceUtils.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using platform::audio::AudioHardware;
using platform::audio::SimulatedAudioDevice;
using platform::log::LogCapture;

namespace {

class Devices : public ::testing::Test {
 protected:
  Devices() {
    AudioHardware::setDevices(
        {{7, "Interface", {2, 2}, {2}}, {8, "Speakers", {}, {2}}, {9, std::nullopt, {1}, {}}});
  }
  ~Devices() override { AudioHardware::restoreDefaults(); }
};

}  // namespace

TEST_F(Devices, ListsNamesAndChannelCounts) {
  EXPECT_EQ(devices(), (std::vector<AudioDeviceID>{7, 8, 9}));
  EXPECT_EQ(deviceName(7), "Interface");
  EXPECT_EQ(deviceName(9), "");
  EXPECT_EQ(deviceName(99), "");
  EXPECT_EQ(inputChannels(7), 4);
  EXPECT_EQ(outputChannels(7), 2);
  EXPECT_EQ(inputChannels(8), 0);
  EXPECT_EQ(channelCount(99, platform::audio::kAudioObjectPropertyScopeInput), 0);

  EXPECT_EQ(AudioEngine::inputDevices(),
            (std::vector<Device>{Device("Interface", 4, 2, 7), Device("", 1, 0, 9)}));
  EXPECT_EQ(AudioEngine::outputDevices().size(), 2u);
  auto all = AudioEngine::allDevices();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], Device("Speakers", 0, 2, 8));
}

TEST_F(Devices, ListFailuresAreLoggedAndGiveNothing) {
  LogCapture capture;
  AudioHardware::setDevices({});
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(capture.entries().empty());

  AudioHardware::setFailure(platform::audio::kAudioHardwarePropertyDevices, -1, std::nullopt);
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(capture.contains("Error -1 from AudioObjectGetPropertyDataSize"));
  AudioHardware::restoreDefaults();
  AudioHardware::setFailure(platform::audio::kAudioHardwarePropertyDevices, std::nullopt, -2);
  EXPECT_TRUE(devices().empty());
  EXPECT_TRUE(capture.contains("Error -2 from AudioObjectGetPropertyData"));
  AudioHardware::setFailure(platform::audio::kAudioDevicePropertyStreamConfiguration, -3, -3);
  EXPECT_EQ(outputChannels(41), 0);
}

TEST_F(Devices, ValuesTellAnAbsentCountFromZero) {
  const Device described("Speakers", 8);
  const Device read("Speakers", 0, 0, 8);
  EXPECT_NE(described, read);
  EXPECT_NE(described.hash(), read.hash());
  EXPECT_EQ(Device(8), Device("Speakers", 0, 2, 8));
  EXPECT_EQ(read.debugDescription(), "<Device: Speakers (8)>");
  std::unordered_set<Device> set{described, read, Device("Speakers", 8, "ignored")};
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(Devices, TheEngineReadsAndSetsItsOutputDevice) {
  AudioEngine engine;
  EXPECT_EQ(engine.device(), Device("Interface", 4, 2, 7));
  engine.setDevice(Device("Speakers", 8));
  EXPECT_EQ(engine.device().deviceID, 8u);

  LogCapture capture;
  engine.setDevice(Device("Gone", 1234));
  EXPECT_TRUE(capture.contains("setDevice error: "));
  EXPECT_EQ(engine.device().deviceID, 8u);

  engine.avEngine->outputNode().setAudioUnit(nullptr);
  capture.clear();
  EXPECT_EQ(getDevice(*engine.avEngine), 0u);
  EXPECT_TRUE(capture.entries().empty());
}
