/*
 * Wraps a bare status in an error whose text carries the signed decimal code, such as -43.
 */
#include "platform/audio/format/AudioError.h"

namespace platform::audio {

AudioError AudioError::fromStatus(OSStatus status) {
  return {
      NSOSStatusErrorDomain, status,
      "The operation couldn\u2019t be completed. (OSStatus error " + std::to_string(status) + ".)"};
}

}  // namespace platform::audio
