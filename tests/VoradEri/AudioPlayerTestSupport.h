#pragma once
// A player world: small ramp files at 1000 Hz (so a frame is a millisecond
// and a sample tells its frame), an engine at that rate the player is the
// output of, and offline rendering in exact frame counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioBufferTestSupport.h"
#include "MIDITestSupport.h"
#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Playback/AudioPlayer/AudioPlayer.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/TemporaryFolder.h"

namespace playertest {

using namespace VoradEri;

// Sample i of a ramp file: exact at 16 bits, distinct over 200 frames.
inline float rampValue(int64_t frame) {
  return static_cast<float>(frame % 200 - 100) / 128.0f;
}

class PlayerWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::setLoggingEnabled(true);
    saved = Settings::audioFormat();
    Settings::setAudioFormat(platform::audio::AVAudioFormat::standardFormat(1000, 2));
  }
  void TearDown() override {
    engine.stop();
    platform::dispatch::drainMainQueue();
    Settings::setAudioFormat(saved);
  }

  // A ramp file of `frames` frames at `rate`, in every channel.
  std::string rampFile(const std::string& name, size_t frames, double rate = 1000,
                       size_t channels = 1) {
    const std::string path = folder.string() + "/" + name;
    audiotest::writeFile(path, audiotest::Channels(channels, audiotest::ramp(frames)), rate);
    return path;
  }
  AudioFile open(const std::string& path) { return platform::audio::AVAudioFile::forReading(path); }

  // Makes the player the engine's output and starts offline rendering.
  void attachOffline(const std::shared_ptr<AudioPlayer>& player) {
    engine.setOutput(player);
    ASSERT_TRUE(engine.startTest(1.0));
  }
  // The next `frames` frames of channel 0.
  std::vector<float> render(uint32_t frames) {
    auto buffer =
        platform::audio::AVAudioPCMBuffer::make(engine.avEngine->manualRenderingFormat(), frames);
    std::optional<platform::audio::AudioError> error;
    EXPECT_EQ(engine.avEngine->renderOffline(frames, *buffer, error),
              platform::audio::AVAudioEngineManualRenderingStatus::success);
    return {buffer->floatChannelData()[0], buffer->floatChannelData()[0] + frames};
  }
  static std::vector<float> ramp(int64_t from, int64_t to) {
    std::vector<float> values;
    for (int64_t f = from; f < to; ++f) values.push_back(rampValue(f));
    return values;
  }
  std::vector<std::string> log() { return miditest::logTexts(capture); }
  // How many connections lead from `player`'s player node to its mixer node.
  template <typename Player>
  int innerConnections(const Player& player) const {
    int count = 0;
    for (const auto& c : engine.avEngine->connections())
      count += c.source == player.playerNode() && c.target == player.mixerNode();
    return count;
  }

  Settings::Format saved;
  testsupport::TemporaryFolder folder{"player"};
  AudioEngine engine;
  platform::log::LogCapture capture;
};

}  // namespace playertest
