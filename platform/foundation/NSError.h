#pragma once
// Stand-in for NSError: an error object with a domain, a code and an
// information dictionary, as errors travel between the platform's APIs.

#include <cstdint>
#include <map>
#include <string>

namespace platform::foundation {

struct NSError {
  std::string domain;
  int64_t code = 0;
  std::map<std::string, std::string> userInfo;
  bool operator==(const NSError&) const = default;
};

}  // namespace platform::foundation
