#include "VoradEri/MIDI/MIDIFile/MIDIFileBytes.h"

#include <algorithm>
#include <cstring>

namespace VoradEri {

MIDIFileBytes::MIDIFileBytes(MIDIBytes bytes) {
  if (bytes.empty()) return;
  auto owner = std::make_shared<const MIDIBytes>(std::move(bytes));
  data_ = owner->data();
  size_ = owner->size();
  owner_ = std::move(owner);
}

MIDIFileBytes MIDIFileBytes::fromString(std::string bytes) {
  MIDIFileBytes result;
  if (bytes.empty()) return result;
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  result.data_ = reinterpret_cast<const MIDIByte*>(owner->data());
  result.size_ = owner->size();
  result.owner_ = std::move(owner);
  return result;
}

MIDIFileBytes MIDIFileBytes::slice(size_t offset, size_t count) const {
  MIDIFileBytes result;
  result.setToSlice(*this, offset, count);
  return result;
}

void MIDIFileBytes::setToSlice(const MIDIFileBytes& whole, size_t offset, size_t count) {
  offset = std::min(offset, whole.size_);
  count = std::min(count, whole.size_ - offset);
  if (owner_ != whole.owner_) owner_ = whole.owner_;
  data_ = whole.data_ + offset;
  size_ = count;
}

bool MIDIFileBytes::equalBytes(const MIDIByte* a, size_t aSize, const MIDIByte* b, size_t bSize) {
  return aSize == bSize && (aSize == 0 || std::memcmp(a, b, aSize) == 0);
}

}  // namespace VoradEri
