#pragma once
// One zone of a sampler instrument: a sample, the keys and velocities it
// answers, the key it sounds at its own pitch, its loop and envelope; and
// the two ways zones are made from files: audio files (their instrument
// chunk's root key, key and velocity ranges and loop where they have one)
// and sampler presets (.aupreset property lists).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioChannels.h"
#include "platform/audio/format/AudioError.h"

namespace platform::audio {

struct SampleZone {
  std::shared_ptr<const AudioChannels> samples;  // shared by the zones of one file
  double sampleRate = 44100;
  uint8_t rootKey = 60;
  uint8_t minKey = 0, maxKey = 127;
  uint8_t minVelocity = 0, maxVelocity = 127;
  bool loops = false;
  int64_t loopStart = 0, loopEnd = 0;  // frames; the end is exclusive
  double attack = 0;   // seconds
  double release = 0;  // seconds

  bool answers(uint8_t key, uint8_t velocity) const {
    return key >= minKey && key <= maxKey && velocity >= minVelocity && velocity <= maxVelocity;
  }
};

// Audio files as zones: each at the root key, key range, velocity range and
// loop of its instrument chunk; a file without one is rooted at middle C
// plus its place in the list, and the keys between two roots go to the
// nearer one. The error of the first file that cannot be read.
std::optional<AudioError> zonesFromAudioFiles(const std::vector<std::string>& paths,
                                              std::vector<SampleZone>& zones);

// A sampler preset: its file references, its layers' zones (keys, root key,
// velocities, loop, sample) and each layer's envelope attack and release.
// kAudioFileInvalidFileError when it is not such a property list,
// kAudioFileFileNotFoundError when a referenced file cannot be read.
std::optional<AudioError> zonesFromPreset(const std::string& path, std::vector<SampleZone>& zones);

}  // namespace platform::audio
