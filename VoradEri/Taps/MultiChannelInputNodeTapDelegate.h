#pragma once
// What a MultiChannelInputNodeTap tells its delegate (held weakly).

#include <cstdint>

#include "platform/audio/format/AVAudioTime.h"

namespace VoradEri {

class MultiChannelInputNodeTap;

class MultiChannelInputNodeTapDelegate {
 public:
  virtual ~MultiChannelInputNodeTapDelegate() = default;
  // After the platform tap was installed; on the thread that enabled it.
  virtual void tapInstalled(MultiChannelInputNodeTap& tap) = 0;
  // After the platform tap was removed; on the thread that disabled it.
  virtual void tapRemoved(MultiChannelInputNodeTap& tap) = 0;
  // After each tapped buffer was split and handed to the writers, while
  // recording is enabled; on the platform's tap thread.
  virtual void bufferProcessed(MultiChannelInputNodeTap& tap, uint32_t frameLength,
                               const platform::audio::AVAudioTime& time) = 0;
};

}  // namespace VoradEri
