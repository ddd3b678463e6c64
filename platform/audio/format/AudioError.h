#pragma once
// The error object the audio services hand back (NSError): a domain, a code
// and a text for people.

#include <string>

#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";

struct AudioError {
  std::string domain;
  OSStatus code = 0;
  std::string localizedDescription;

  // An error of NSOSStatusErrorDomain as the platform words it.
  static AudioError fromStatus(OSStatus status);
};

// The file's data is not what its type says (kAudioFileInvalidFileError, 'dta?').
inline constexpr OSStatus kAudioFileInvalidFileError = 0x6474613F;
// The file does not exist or cannot be opened (kAudioFileFileNotFoundError, -43).
inline constexpr OSStatus kAudioFileFileNotFoundError = -43;
// The engine that should play is not running (kAudioUnitErr_Uninitialized).
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;

}  // namespace platform::audio
