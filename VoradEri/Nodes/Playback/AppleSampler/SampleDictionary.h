#pragma once
// One sample of a sampler preset as the caller describes it: text keys
// ("filename", "rootnote", "startnote", "endnote", "triggerMode",
// "sampleNum") with a text or a number each, as a property-list dictionary
// holds them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace VoradEri {

using SampleDictionaryValue = std::variant<std::string, int64_t, double>;
using SampleDictionary = std::map<std::string, SampleDictionaryValue>;

// The entry as text; none when missing or a number.
std::optional<std::string> sampleText(const SampleDictionary& dictionary, const std::string& key);
// The entry as an integer (a finite double is truncated toward zero); none
// when missing, text, or outside the signed 64-bit range.
std::optional<int64_t> sampleInteger(const SampleDictionary& dictionary, const std::string& key);
// The entry as a MIDI-sized number: a whole number from 0 to 255, else none.
std::optional<uint8_t> sampleByte(const SampleDictionary& dictionary, const std::string& key);

}  // namespace VoradEri
