/*
 * Turns a MIDI endpoint's properties into a plain value and carries that value to and from JSON.
 * One table ties each key to its text and another ties the text keys to their fields; encoding,
 * decoding and hashing loop over the second, so they agree on the fields and their order. Decoding
 * goes through two helpers, one that finds a key and one that checks an integer's range, and both
 * report failure by throwing with the key concerned. Equality and hashing leave out the endpoint
 * reference alike.
 */
#include "VoradEri/MIDI/EndpointInfo.h"

#include "VoradEri/Internals/Utilities/TextHelpers.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "VoradEri/MIDI/MIDIEndpointProperties.h"
#include "platform/coremidi/Types.h"

namespace VoradEri {

namespace cm = platform::coremidi;
using Key = EndpointInfo::CodingKeys;

namespace {

// The entries must stand in the order of the CodingKeys enumerators, because stringValue uses the
// key's number as the index here.
constexpr std::array<std::pair<Key, std::string_view>, 9> keyTexts{{
    {Key::name, "name"},
    {Key::displayName, "displayName"},
    {Key::model, "model"},
    {Key::manufacturer, "manufacturer"},
    {Key::image, "image"},
    {Key::driverOwner, "driverOwner"},
    {Key::midiUniqueID, "midiUniqueID"},
    {Key::midiEndpointRef, "midiEndpointRef"},
    {Key::midiPortRef, "midiPortRef"},
}};

// The six text fields with their keys, in key order.
template <typename Info>
auto texts(Info& info) {
  // The pointer type follows Info: a const description gives pointers to const strings for encode
  // and hash, a mutable one gives pointers that decode writes through. They point into `info` and
  // must not outlive it. A new text field has to be added here and also in fromEndpoint and
  // operator==, which name the fields themselves.
  return std::array<std::pair<Key, decltype(&info.name)>, 6>{{
      {Key::name, &info.name},
      {Key::displayName, &info.displayName},
      {Key::model, &info.model},
      {Key::manufacturer, &info.manufacturer},
      {Key::image, &info.image},
      {Key::driverOwner, &info.driverOwner},
  }};
}

// FNV-1a over the bytes fed, in order.
class Hasher {
 public:
  void bytes(const void* data, size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) {
      state_ ^= p[i];
      state_ *= 0x100000001b3ULL;
    }
  }
  // The length first, so that ("ab", "c") and ("a", "bc") differ.
  void text(const std::string& s) {
    word(static_cast<uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
  // Splits the number by shifts, lowest byte first, so the bytes fed do not depend on the
  // machine's byte order.
  void word(uint32_t w) {
    const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                static_cast<unsigned char>(w >> 16),
                                static_cast<unsigned char>(w >> 24)};
    bytes(b, 4);
  }
  void byte(unsigned char b) { bytes(&b, 1); }
  size_t value() const { return static_cast<size_t>(state_); }

 private:
  uint64_t state_ = 0xcbf29ce484222325ULL;
};

// The object test comes first because find on any other JSON value just gives end(), which would
// report a wrong type as a missing key. A key whose value is null counts as found, and the
// caller's type check then rejects it. The result refers into `document`.
const nlohmann::json& required(const nlohmann::json& document, Key key) {
  using Error = EndpointInfo::DecodingError;
  if (!document.is_object()) throw Error(Error::Kind::typeMismatch, key);
  auto it = document.find(std::string(EndpointInfo::stringValue(key)));
  if (it == document.end()) throw Error(Error::Kind::keyNotFound, key);
  return *it;
}

// The unsigned case must come first: is_number_integer is true for unsigned values too, and
// reading a huge one as int64_t could turn it negative. For a 32-bit unsigned field, 4294967295 is
// accepted, while 4294967296 and -1 throw. A number stored as floating point, such as 3.0, throws
// as well. The maximum of Integer must itself fit int64_t.
template <typename Integer>
Integer integer(const nlohmann::json& value, Key key) {
  using Error = EndpointInfo::DecodingError;
  constexpr auto low = static_cast<int64_t>(std::numeric_limits<Integer>::min());
  constexpr auto high = static_cast<int64_t>(std::numeric_limits<Integer>::max());
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(high)) return static_cast<Integer>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n >= low && n <= high) return static_cast<Integer>(n);
  }
  throw Error(Error::Kind::typeMismatch, key);
}

}  // namespace

std::string_view EndpointInfo::stringValue(CodingKeys key) {
  return keyTexts[static_cast<size_t>(key)].second;
}

std::optional<EndpointInfo::CodingKeys> EndpointInfo::codingKey(std::string_view text) {
  for (const auto& [key, keyText] : keyTexts) {
    if (keyText == text) return key;
  }
  return std::nullopt;
}

// The message names the key by its stored text, as in: No value for key "model".
EndpointInfo::DecodingError::DecodingError(Kind kind, CodingKeys key)
    : std::runtime_error(std::string(kind == Kind::keyNotFound ? "No value for key \""
                                                               : "Wrong type of value for key \"") +
                         std::string(stringValue(key)) + "\""),
      kind_(kind),
      key_(key) {}

EndpointInfo EndpointInfo::fromEndpoint(MIDIEndpointRef endpoint) {
  EndpointInfo info;
  info.name = stringPropertyOf(endpoint, cm::kMIDIPropertyName);
  info.displayName = stringPropertyOf(endpoint, cm::kMIDIPropertyDisplayName);
  info.model = stringPropertyOf(endpoint, cm::kMIDIPropertyModel);
  info.manufacturer = stringPropertyOf(endpoint, cm::kMIDIPropertyManufacturer);
  info.image = stringPropertyOf(endpoint, cm::kMIDIPropertyImage);
  info.driverOwner = stringPropertyOf(endpoint, cm::kMIDIPropertyDriverOwner);
  info.midiUniqueID = uniqueIDOf(endpoint);
  info.midiEndpointRef = endpoint;
  return info;
}

// ordered_json keeps the order of insertion, so the statements below set the order of the keys.
// Because bad bytes are replaced, a description with invalid UTF-8 does not compare equal to
// itself after being encoded and decoded.
nlohmann::ordered_json EndpointInfo::encode() const {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  // A device may report any bytes as its texts; JSON holds only UTF-8.
  for (const auto& [key, field] : texts(*this))
    document[std::string(stringValue(key))] = validUTF8(*field);
  document["midiUniqueID"] = midiUniqueID;
  document["midiEndpointRef"] = midiEndpointRef;
  if (midiPortRef) document["midiPortRef"] = *midiPortRef;
  return document;
}

// Fields are read in key order, so the first problem in that order is the one reported; a document
// that is not an object fails at "name" with typeMismatch. The description is built locally, so a
// throw leaves the caller with no half-filled value.
EndpointInfo EndpointInfo::decode(const nlohmann::json& document) {
  EndpointInfo info;
  for (const auto& [key, field] : texts(info)) {
    const auto& value = required(document, key);
    if (!value.is_string()) throw DecodingError(DecodingError::Kind::typeMismatch, key);
    *field = value.get<std::string>();
  }
  info.midiUniqueID =
      integer<MIDIUniqueID>(required(document, Key::midiUniqueID), Key::midiUniqueID);
  info.midiEndpointRef =
      integer<MIDIEndpointRef>(required(document, Key::midiEndpointRef), Key::midiEndpointRef);
  // The calls to required above have already shown that the document is an object, so a missing
  // entry here can only mean that there is no port reference.
  auto port = document.find("midiPortRef");
  if (port != document.end() && !port->is_null()) {
    info.midiPortRef = integer<MIDIPortRef>(*port, Key::midiPortRef);
  }
  return info;
}

// Two equal descriptions must give the same hash, so a field may be fed here only if operator==
// compares it too.
size_t EndpointInfo::hash() const {
  Hasher hasher;
  for (const auto& [key, field] : texts(*this)) hasher.text(*field);
  hasher.word(static_cast<uint32_t>(midiUniqueID));
  // The leading byte tells an absent port reference from one that is 0: the first feeds a single
  // 0, the second feeds 1 and then four zero bytes.
  if (midiPortRef) {
    hasher.byte(1);
    hasher.word(*midiPortRef);
  } else {
    hasher.byte(0);
  }
  return hasher.value();
}

bool EndpointInfo::operator==(const EndpointInfo& other) const {
  // The endpoint reference names where the description was read, not what
  // it describes.
  return name == other.name && displayName == other.displayName && model == other.model &&
         manufacturer == other.manufacturer && image == other.image &&
         driverOwner == other.driverOwner && midiUniqueID == other.midiUniqueID &&
         midiPortRef == other.midiPortRef;
}

std::vector<EndpointInfo> endpointInfos(const std::vector<MIDIEndpointRef>& endpoints) {
  std::vector<EndpointInfo> infos;
  infos.reserve(endpoints.size());
  for (MIDIEndpointRef e : endpoints) infos.push_back(EndpointInfo::fromEndpoint(e));
  return infos;
}

}  // namespace VoradEri
