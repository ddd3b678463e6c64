#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_set>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Hardware/AVAudioEngineDevices.h"
#include "VoradEri/Internals/Hardware/DeviceUtils.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Generators/PlaygroundOscillator.h"
#include "tests/support/OfflineRender.h"
#include "platform/log/Log.h"
#include "tests/support/ALSAConfiguration.h"
#include "tests/support/Eventually.h"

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
  // ALSA lists nothing: only the simulated devices are there.
  testsupport::ALSAConfiguration alsa{""};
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

TEST_F(Devices, ALSAsPCMsComeFirstAndTheEngineChoosesOne) {
  testsupport::ALSAConfiguration withPCMs;
  withPCMs.writeTone(440, 0.1);
  const auto outputs = AudioEngine::outputDevices();
  ASSERT_EQ(outputs.size(), 5u);  // null, recorder, tone, then the simulated 7 and 8
  EXPECT_EQ(outputs[0].name, "null");
  EXPECT_EQ(outputs[0].outputChannelCount, 2);
  EXPECT_EQ(outputs[4].deviceID, 8u);
  std::vector<std::string> inputs;
  for (const auto& device : AudioEngine::inputDevices()) inputs.push_back(device.name);
  EXPECT_EQ(inputs, (std::vector<std::string>{"null", "recorder", "tone", "Interface", ""}));

  AudioEngine engine;
  engine.setDevice(outputs[1]);
  EXPECT_EQ(engine.device(), Device("recorder", 2, 2, outputs[1].deviceID));
}

TEST_F(Devices, AnEngineOnAnALSADeviceIsHeardThereInPeriodsOfTheBufferLength) {
  testsupport::ALSAConfiguration withPCMs;
  const auto outputs = AudioEngine::outputDevices();
  ASSERT_EQ(outputs[1].name, "recorder");
  Settings::setBufferLength(Settings::BufferLength::medium);
  {
    AudioEngine engine;
    auto oscillator = std::make_shared<PlaygroundOscillator>(std::make_shared<Table>(), 441.0f, 0.5f);
    oscillator->start();
    engine.setOutput(oscillator);
    engine.setDevice(outputs[1]);
    engine.start();
    // Enough for the check below even after the periods a close drops.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return engine.avEngine->outputFramesWritten() >= 8192; }));
    engine.stop();
    EXPECT_DOUBLE_EQ(getIOBufferDuration(*engine.avEngine), 256.0 / 44100);
    EXPECT_EQ(engine.avEngine->outputFramesWritten() % 256, 0u);
  }
  Settings::setBufferLength(Settings::BufferLength::veryLong);
  const auto recorded = withPCMs.recorded();
  std::vector<float> left;
  for (size_t i = 0; i < recorded.size(); i += 2) left.push_back(recorded[i]);
  ASSERT_GE(left.size(), 4096u);
  EXPECT_NEAR(testsupport::rmsOf(left), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NEAR(testsupport::zeroCrossingsOf(left) / (2.0 * double(left.size()) / 44100), 441, 5);
}
