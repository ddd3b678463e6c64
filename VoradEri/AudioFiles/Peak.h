#pragma once
// The loudest block of a buffer or file (`AVAudioPCMBuffer.Peak`).

namespace VoradEri {

struct Peak {
  // Seconds from the start to the first frame of the loudest block.
  double time = 0.0;
  // First frame of the loudest block, a multiple of 512.
  int framePosition = 0;
  // The largest absolute sample value found.
  float amplitude = 1.0f;

  bool operator==(const Peak&) const = default;
};

}  // namespace VoradEri
