#pragma once
// CoreAudio's buffer list, in its C shape: a count, then that many buffers
// laid out from `mBuffers` on (a list of more than one is allocated with
// room for them). One definition for every service that takes one: the
// device properties and the extended audio file service.

#include <cstdint>

namespace platform::audio {

struct AudioBuffer {
  uint32_t mNumberChannels = 0;
  uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};

struct AudioBufferList {
  uint32_t mNumberBuffers = 0;
  AudioBuffer mBuffers[1];
};

}  // namespace platform::audio
