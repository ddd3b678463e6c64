#pragma once
// UTF-16 code units to UTF-8 text, as the platform's strings convert them,
// and bytes from outside made valid UTF-8. Pure functions, safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::foundation {

// An unpaired surrogate becomes U+FFFD.
std::string utf8FromUTF16(const char16_t* units, std::size_t count);
inline std::string utf8FromUTF16(const std::u16string& text) {
  return utf8FromUTF16(text.data(), text.size());
}

// `text` as valid UTF-8: each byte that begins no valid sequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a code
// point beyond U+10FFFF) becomes U+FFFD; valid text comes back unchanged.
std::string validUTF8(std::string_view text);
// Whether `text` is valid UTF-8 as validUTF8 judges it.
bool isValidUTF8(std::string_view text);

}  // namespace platform::foundation
