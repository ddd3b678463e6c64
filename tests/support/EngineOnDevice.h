#pragma once
// What tests of the engine on a device share: choosing its output device,
// a sine to play, and counting the process's threads and descriptors.

#include <dirent.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioSourceNode.h"

namespace testsupport {

inline platform::audio::OSStatus chooseOutputDevice(platform::audio::AVAudioEngine& engine,
                                                    platform::audio::AudioDeviceID id) {
  using namespace platform::audio;
  return AudioUnitSetProperty(*engine.outputNode().audioUnit(),
                              kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                              &id, sizeof id);
}

// A 440 Hz sine, amplitude 0.5, into the output node.
inline std::shared_ptr<platform::audio::AVAudioSourceNode> playSine(
    platform::audio::AVAudioEngine& engine) {
  using namespace platform::audio;
  auto source = AVAudioSourceNode::make([](bool&, int64_t time, uint32_t frames,
                                           float* const* channels, uint32_t count) {
    for (uint32_t i = 0; i < frames; ++i) {
      const float x =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * double(time + i) / 44100));
      for (uint32_t c = 0; c < count; ++c) channels[c][i] = x;
    }
    return noErr;
  });
  engine.attachNode(source);
  engine.connect(source, engine.outputNode().shared_from_this(),
                 AVAudioFormat::standardFormat(44100, 2));
  return source;
}

// Entries of a folder: /proc/self/task counts threads, /proc/self/fd
// descriptors.
inline size_t entriesIn(const char* folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

}  // namespace testsupport
