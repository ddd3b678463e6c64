/*
 * Reads one typed value out of a sample dictionary and answers none for a missing key or an
 * unsuitable type; text is not converted to a number. The readers share one lookup and differ in
 * how strict they are with numbers.
 */
#include "VoradEri/Nodes/Playback/AppleSampler/SampleDictionary.h"

#include <cmath>

namespace VoradEri {

namespace {

const SampleDictionaryValue* find(const SampleDictionary& dictionary, const std::string& key) {
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> sampleText(const SampleDictionary& dictionary, const std::string& key) {
  const auto* value = find(dictionary, key);
  if (const auto* text = value ? std::get_if<std::string>(value) : nullptr) return *text;
  return std::nullopt;
}

// A real is cut toward zero, 60.7 giving 60. Infinities, NaN and values beyond the int64_t range
// give none, since casting them would be undefined.
std::optional<int64_t> sampleInteger(const SampleDictionary& dictionary, const std::string& key) {
  const auto* value = find(dictionary, key);
  if (!value) return std::nullopt;
  if (const auto* integer = std::get_if<int64_t>(value)) return *integer;
  if (const auto* real = std::get_if<double>(value)) {
    // 2^63 itself is out of range, so the bound is exclusive.
    if (std::isfinite(*real) && std::fabs(*real) < 9223372036854775808.0)
      return static_cast<int64_t>(*real);
  }
  return std::nullopt;
}

// Stricter than sampleInteger: 60.0 gives 60, but 60.7, -1 and 256 give none. NaN fails the
// comparisons and gives none too.
std::optional<uint8_t> sampleByte(const SampleDictionary& dictionary, const std::string& key) {
  const auto* value = find(dictionary, key);
  if (!value) return std::nullopt;
  if (const auto* integer = std::get_if<int64_t>(value)) {
    if (*integer >= 0 && *integer <= 255) return static_cast<uint8_t>(*integer);
  } else if (const auto* real = std::get_if<double>(value)) {
    if (*real >= 0 && *real <= 255 && std::trunc(*real) == *real)
      return static_cast<uint8_t>(*real);
  }
  return std::nullopt;
}

}  // namespace VoradEri
