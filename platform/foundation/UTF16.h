#pragma once
// UTF-16 code units to UTF-8 text, as the platform's strings convert them.
// Pure functions, safe on any thread.

#include <cstddef>
#include <string>

namespace platform::foundation {

// An unpaired surrogate becomes U+FFFD.
std::string utf8FromUTF16(const char16_t* units, std::size_t count);
inline std::string utf8FromUTF16(const std::u16string& text) {
  return utf8FromUTF16(text.data(), text.size());
}

}  // namespace platform::foundation
