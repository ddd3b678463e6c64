#pragma once
// Stand-in for NSError: an error object with a domain, a code and an
// information dictionary, as errors travel between the platform's APIs.

#include <cstdint>
#include <map>
#include <string>

namespace platform::foundation {

inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";

struct NSError {
  std::string domain;
  int64_t code = 0;
  std::map<std::string, std::string> userInfo;
  bool operator==(const NSError&) const = default;

  // The NSLocalizedDescriptionKey entry, "" without one.
  std::string localizedDescription() const {
    auto it = userInfo.find(NSLocalizedDescriptionKey);
    return it == userInfo.end() ? "" : it->second;
  }
  // "Error Domain=<domain> Code=<code> \"<description>\"", as NSError describes itself.
  std::string description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
           localizedDescription() + "\"";
  }
};

}  // namespace platform::foundation
