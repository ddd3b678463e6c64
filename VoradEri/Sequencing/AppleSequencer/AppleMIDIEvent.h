#pragma once
// One raw event of a platform music track as the platform holds it: its
// time, type and a shared reference to its data record (not a copy), which
// stays readable after the track changes.

#include <cstdint>
#include <memory>

#include "platform/audio/music/MusicEvents.h"

namespace VoradEri {

struct AppleMIDIEvent {
  platform::audio::MusicTimeStamp time = 0;
  platform::audio::MusicEventType type = 0;
  std::shared_ptr<const void> data;
  uint32_t dataSize = 0;
};

}  // namespace VoradEri
