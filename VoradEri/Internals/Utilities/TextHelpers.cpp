/*
 * Decodes UTF-8 into code points, works on those, and encodes them again, so that no step can cut
 * a multi-byte character in half. A byte that cannot be decoded turns into the replacement
 * character at the decoding step, so what is encoded afterwards is valid UTF-8.
 */
#include "VoradEri/Internals/Utilities/TextHelpers.h"

#include <utf8proc.h>

#include <vector>

namespace VoradEri {

namespace {

constexpr utf8proc_int32_t replacementCharacter = 0xFFFD;

// Moves on by one byte after a failure, so decoding resumes at the next possible start: a
// three-byte character cut off after two bytes gives two replacement characters, and the text
// after it is still read.
std::vector<utf8proc_int32_t> codePoints(std::string_view text) {
  std::vector<utf8proc_int32_t> result;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t codePoint;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &codePoint);
    if (used <= 0) {  // skip one bad byte and go on
      codePoint = replacementCharacter;
      used = 1;
    }
    result.push_back(codePoint);
    bytes += used;
    remaining -= used;
  }
  return result;
}

// Tab, the line feeds and U+0085 are control characters in Unicode, so the category test alone
// would miss them.
bool isWhiteSpaceOrNewline(utf8proc_int32_t codePoint) {
  if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85) return true;
  auto category = utf8proc_category(codePoint);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

void appendUTF8(std::string& out, utf8proc_int32_t codePoint) {
  utf8proc_uint8_t buffer[4];
  auto length = utf8proc_encode_char(codePoint, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

// The first pass only checks. Valid text is then copied as it is, and the decoding and encoding
// are done only when a bad byte stopped the loop with bytes remaining.
std::string validUTF8(std::string_view text) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_int32_t codePoint;
  while (remaining > 0) {
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &codePoint);
    if (used <= 0) break;
    bytes += used;
    remaining -= used;
  }
  if (remaining == 0) return std::string(text);
  std::string out;
  for (auto point : codePoints(text)) appendUTF8(out, point);
  return out;
}

// "reverbMix" becomes "reverb Mix" and then "Reverb Mix"; "MIDIPort" becomes " M I D I Port",
// loses its leading space and gives "M I D I Port". The inserted space cannot split a character,
// because the bytes of multi-byte UTF-8 sequences are never ASCII.
std::string spacedAndCapitalized(std::string_view text) {
  std::string spaced;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') spaced += ' ';
    spaced += c;
  }
  auto points = codePoints(spaced);
  auto begin = points.begin();
  auto end = points.end();
  while (begin != end && isWhiteSpaceOrNewline(*begin)) ++begin;
  while (end != begin && isWhiteSpaceOrNewline(*(end - 1))) --end;

  std::string result;
  bool wordStart = true;
  for (auto it = begin; it != end; ++it) {
    if (isWhiteSpaceOrNewline(*it)) {
      appendUTF8(result, *it);
      wordStart = true;
    } else {
      appendUTF8(result, wordStart ? utf8proc_totitle(*it) : utf8proc_tolower(*it));
      wordStart = false;
    }
  }
  return result;
}

}  // namespace VoradEri
