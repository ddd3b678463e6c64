#pragma once
// A sampler preset that declares one internal entity of `entityBytes`
// characters and repeats it `references` times in a file reference: some
// 80 KB of text that a reader expanding entities makes into hundreds of
// megabytes. What the preset tests refuse and the preset fuzz target's seed.

#include <cstddef>
#include <string>

namespace testsupport {

inline std::string entityPreset(size_t entityBytes = 40000, size_t references = 13000) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist [<!ENTITY e \"" +
      std::string(entityBytes, 'x') +
      "\">]>\n"
      "<plist version=\"1.0\"><dict><key>file-references</key><dict>"
      "<key>Sample:1</key><string>";
  for (size_t i = 0; i < references; ++i) text += "&e;";
  return text + "</string></dict></dict></plist>\n";
}

}  // namespace testsupport
