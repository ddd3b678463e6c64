#pragma once
// Reading a sound file into a plain array of samples, for the wavetable code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VoradEri {

struct AudioSignal {
  // The first channel's samples, in frame order.
  std::vector<float> signal;
  // The stored format's rate, in Hz.
  double sampleRate = 0;
  // The file's length in frames (not the count of frames read).
  int64_t frameCount = 0;
};

// Reads the whole file at `audioURL` as 32-bit float samples at its own rate
// and channel count and answers the first channel. None, with an error logged,
// when the file cannot be opened or read; none, silently, when no buffer can
// hold it (2^32 frames or more). Caller's thread; keeps nothing.
std::optional<AudioSignal> loadAudioSignal(const std::string& audioURL);

}  // namespace VoradEri
