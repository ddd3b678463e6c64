/*
 * Keeps planted failures in a map by url, behind one mutex; set adds, replaces or removes an entry
 * and consume counts it down.
 */
#include "platform/audio/files/FailureInjection.h"

namespace platform::audio {

void FailureInjection::set(const std::string& url, std::optional<OSStatus> status, int afterCalls) {
  std::lock_guard lock(mutex_);
  if (status)
    failures_[url] = {*status, afterCalls};
  else
    failures_.erase(url);
}

std::optional<OSStatus> FailureInjection::consume(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(url);
  if (it == failures_.end()) return std::nullopt;
  // With afterCalls 2, two calls pass and the third and later ones fail.
  if (it->second.afterCalls > 0) {
    --it->second.afterCalls;
    return std::nullopt;
  }
  return it->second.status;
}

}  // namespace platform::audio
