#pragma once
// The description of one MIDI source or destination: its names and maker as
// the platform reports them, its unique identifier and reference. A plain
// value: compared and hashed by every field but the endpoint reference, and
// stored as a keyed JSON document.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

struct EndpointInfo {
  std::string name;
  std::string displayName;
  std::string model;
  std::string manufacturer;
  std::string image;
  std::string driverOwner;
  MIDIUniqueID midiUniqueID = 0;
  MIDIEndpointRef midiEndpointRef = 0;
  std::optional<MIDIPortRef> midiPortRef;

  // The keys of the stored form, in this order; each key's text is the
  // field's name.
  enum class CodingKeys {
    name,
    displayName,
    model,
    manufacturer,
    image,
    driverOwner,
    midiUniqueID,
    midiEndpointRef,
    midiPortRef
  };
  static std::string_view stringValue(CodingKeys key);
  // Exact, case-sensitive match; none for any other text.
  static std::optional<CodingKeys> codingKey(std::string_view text);

  // A decoding that failed: a missing key or a value of the wrong type.
  class DecodingError : public std::runtime_error {
   public:
    enum class Kind { keyNotFound, typeMismatch };
    DecodingError(Kind kind, CodingKeys key);
    Kind kind() const { return kind_; }
    CodingKeys key() const { return key_; }

   private:
    Kind kind_;
    CodingKeys key_;
  };

  // Reads the six texts and the unique identifier of `endpoint` from the
  // platform (what cannot be read is "" or 0); no port reference.
  static EndpointInfo fromEndpoint(MIDIEndpointRef endpoint);

  // Every key in order; "midiPortRef" only when there is a port reference.
  // Texts that are not valid UTF-8 are stored with U+FFFD for each bad byte.
  nlohmann::ordered_json encode() const;
  // Every key but "midiPortRef" is required (a null "midiPortRef" counts as
  // absent). Throws DecodingError at the first key that is missing or of the
  // wrong type (numbers must be integers that fit their field).
  static EndpointInfo decode(const nlohmann::json& document);

  // The texts, the unique identifier and the port reference, in that order.
  size_t hash() const;
  bool operator==(const EndpointInfo& other) const;
};

// One description per endpoint, in the same order.
std::vector<EndpointInfo> endpointInfos(const std::vector<MIDIEndpointRef>& endpoints);

}  // namespace VoradEri

template <>
struct std::hash<VoradEri::EndpointInfo> {
  size_t operator()(const VoradEri::EndpointInfo& info) const { return info.hash(); }
};
