#include "VoradEri/MIDI/MIDICustomMetaEvent.h"

#include <algorithm>
#include <array>

#include "VoradEri/MIDI/MIDIHelper.h"
#include "VoradEri/MIDI/MIDIVariableLengthQuantity.h"

namespace VoradEri {

namespace {

struct Slot {
  bool present = false;
  MIDICustomMetaEventType type{};
  const char* description = "";
  bool showsText = false;
};

constexpr std::array<Slot, 128> types = [] {
  std::array<Slot, 128> table{};
#define VORADERI_CASE(name, raw, text, shown) \
  table[raw] = {true, MIDICustomMetaEventType::name, text, shown};
  VORADERI_MIDI_META_EVENT_TYPES(VORADERI_CASE)
#undef VORADERI_CASE
  return table;
}();

}  // namespace

std::optional<MIDICustomMetaEventType> midiCustomMetaEventTypeFromRawValue(MIDIByte rawValue) {
  if (rawValue >= 0x80 || !types[rawValue].present) return std::nullopt;
  return types[rawValue].type;
}

std::string description(MIDICustomMetaEventType type) {
  return types[rawValue(type)].description;
}
bool showsText(MIDICustomMetaEventType type) {
  return types[rawValue(type)].showsText;
}

std::optional<MIDICustomMetaEvent> MIDICustomMetaEvent::fromData(const MIDIBytes& data) {
  if (data.size() <= 2 || data[0] != 0xFF) return std::nullopt;
  auto type = midiCustomMetaEventTypeFromRawValue(data[1]);
  if (!type) return std::nullopt;
  const auto [read, value] =
      MIDIVariableLengthQuantity::decode(MIDIBytes(data.begin() + 2, data.end()));
  const size_t keep = std::min<size_t>(data.size(), 2 + size_t(read) + size_t(value));
  return MIDICustomMetaEvent(MIDIBytes(data.begin(), data.begin() + keep), *type,
                             static_cast<int64_t>(value));
}

std::optional<std::string> MIDICustomMetaEvent::text() const {
  const size_t n = std::min<size_t>(data_.size(), static_cast<size_t>(length_));
  return MIDIHelper::utf8Text(MIDIBytes(data_.end() - n, data_.end()));
}

std::string MIDICustomMetaEvent::description() const {
  std::string out = VoradEri::description(type_) + " " + std::to_string(length_) + " bytes long ";
  if (showsText(type_)) {
    if (auto t = text()) out += "- " + *t;
  }
  return out;
}

}  // namespace VoradEri
