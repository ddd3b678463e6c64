#pragma once
// What the sequencer's host-time conversions throw: the platform's failure
// status, or that no player is playing.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/audio/format/AudioStatus.h"

namespace VoradEri {

class MusicPlayerTimeConversionError : public std::runtime_error {
 public:
  enum class Kind { osStatus, musicPlayerIsNotPlaying };

  static MusicPlayerTimeConversionError osStatus(platform::audio::OSStatus status);
  static MusicPlayerTimeConversionError musicPlayerIsNotPlaying();

  Kind kind() const { return kind_; }
  // The platform status of an osStatus error; 0 otherwise.
  platform::audio::OSStatus status() const { return status_; }

 private:
  MusicPlayerTimeConversionError(Kind kind, platform::audio::OSStatus status,
                                 const std::string& text)
      : std::runtime_error(text), kind_(kind), status_(status) {}

  Kind kind_;
  platform::audio::OSStatus status_;
};

}  // namespace VoradEri
