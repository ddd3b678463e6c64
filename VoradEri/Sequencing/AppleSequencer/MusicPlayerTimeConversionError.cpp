#include "VoradEri/Sequencing/AppleSequencer/MusicPlayerTimeConversionError.h"

namespace VoradEri {

MusicPlayerTimeConversionError MusicPlayerTimeConversionError::osStatus(
    platform::audio::OSStatus status) {
  return {Kind::osStatus, status, "osStatus(" + std::to_string(status) + ")"};
}

MusicPlayerTimeConversionError MusicPlayerTimeConversionError::musicPlayerIsNotPlaying() {
  return {Kind::musicPlayerIsNotPlaying, 0, "musicPlayerIsNotPlaying"};
}

}  // namespace VoradEri
