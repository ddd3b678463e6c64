#pragma once
// Failures that tests plant on the calls of one file: after a number of calls
// that succeed, every further call on that file fails with the status. Safe
// from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

class FailureInjection {
 public:
  // None ends the failure for `url`.
  void set(const std::string& url, std::optional<OSStatus> status, int afterCalls = 0);
  // Counts one call on `url`; its status once the calls allowed are used.
  std::optional<OSStatus> consume(const std::string& url);

 private:
  struct Failure {
    OSStatus status;
    int afterCalls;
  };
  std::mutex mutex_;
  std::map<std::string, Failure> failures_;
};

}  // namespace platform::audio
