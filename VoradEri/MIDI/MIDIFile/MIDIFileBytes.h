#pragma once
// Bytes of a MIDI file held by reference: a stretch of one immutable buffer.
// Copies and slices share the buffer instead of copying it, so a file read
// once is held once however many chunks, tracks and events refer to it; the
// buffer lives as long as the last value that refers to it. Nothing can
// change the bytes, so a copy reads as an independent value. Safe to copy
// and read from several threads; one value is not for writing from two.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

#include "VoradEri/MIDI/MIDITypes.h"

namespace VoradEri {

class MIDIFileBytes {
 public:
  using value_type = MIDIByte;
  using const_iterator = const MIDIByte*;
  using iterator = const_iterator;

  MIDIFileBytes() = default;
  // Takes the bytes over without copying them.
  MIDIFileBytes(MIDIBytes bytes);  // NOLINT(google-explicit-constructor): a byte array
  MIDIFileBytes(std::initializer_list<MIDIByte> bytes) : MIDIFileBytes(MIDIBytes(bytes)) {}
  // The bytes of a text (a file's contents as read), taken over.
  static MIDIFileBytes fromString(std::string bytes);

  const MIDIByte* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  // `index` must be below size().
  MIDIByte operator[](size_t index) const { return data_[index]; }

  // `count` bytes from `offset`, as many as there are, sharing the buffer.
  MIDIFileBytes slice(size_t offset, size_t count = SIZE_MAX) const;
  // Makes this value the same stretch as slice(offset, count) of `whole`
  // without touching the buffer's reference count when it already shares
  // it: the cheap step of a reader that moves along one buffer.
  void setToSlice(const MIDIFileBytes& whole, size_t offset, size_t count);

  // A copy of the bytes.
  MIDIBytes bytes() const { return MIDIBytes(begin(), end()); }
  operator MIDIBytes() const { return bytes(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const MIDIFileBytes& a, const MIDIFileBytes& b) {
    return equalBytes(a.data_, a.size_, b.data(), b.size());
  }
  friend bool operator==(const MIDIFileBytes& a, const MIDIBytes& b) {
    return equalBytes(a.data_, a.size_, b.data(), b.size());
  }

 private:
  static bool equalBytes(const MIDIByte* a, size_t aSize, const MIDIByte* b, size_t bSize);

  std::shared_ptr<const void> owner_;
  const MIDIByte* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace VoradEri
