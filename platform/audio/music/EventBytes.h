#pragma once
// The bytes of one sequence event, kept compactly: a file of the loaders'
// largest size holds tens of millions of events of two to eight bytes, and a
// vector of their own each (with its heap block) cost some twenty times the
// file. Up to kInline bytes live in place (every channel message, the records
// of notes, channel messages and tempo changes, a tempo or time signature
// meta event of a file); longer ones take one heap block that leads with
// their count. 9 bytes in all, aligned to 1, so that a holder packs them
// after fields of its own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform::audio {

class EventBytes {
 public:
  static constexpr size_t kInline = 8;

  EventBytes() = default;
  EventBytes(const uint8_t* bytes, size_t size) { assign(bytes, size); }
  EventBytes(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.size()); }
  EventBytes(const std::vector<uint8_t>& bytes)  // NOLINT(google-explicit-constructor): bytes
  {
    assign(bytes.data(), bytes.size());
  }
  EventBytes(const EventBytes& other) { assign(other.data(), other.size()); }
  EventBytes(EventBytes&& other) noexcept : tag_(std::exchange(other.tag_, 0)) {
    std::memcpy(store_, other.store_, sizeof(store_));
  }
  EventBytes& operator=(const EventBytes& other) {
    if (this != &other) {
      EventBytes copy(other);
      swap(copy);
    }
    return *this;
  }
  EventBytes& operator=(EventBytes&& other) noexcept {
    EventBytes taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~EventBytes() {
    if (onHeap()) delete[] block();
  }

  size_t size() const {
    if (!onHeap()) return tag_;
    uint32_t size;
    std::memcpy(&size, block(), sizeof size);
    return size;
  }
  bool empty() const { return tag_ == 0; }
  const uint8_t* data() const { return onHeap() ? block() + kHeader : store_; }
  uint8_t* data() { return onHeap() ? block() + kHeader : store_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t i) const { return data()[i]; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  std::vector<uint8_t> toVector() const { return {begin(), end()}; }

  friend bool operator==(const EventBytes& a, const EventBytes& b) {
    const size_t size = a.size();
    return size == b.size() && std::memcmp(a.data(), b.data(), size) == 0;
  }

 private:
  // The tag of bytes kept in a heap block (else the tag is their count).
  static constexpr uint8_t kOnHeap = 0xFF;
  // A heap block leads with the count of its bytes.
  static constexpr size_t kHeader = sizeof(uint32_t);

  bool onHeap() const { return tag_ == kOnHeap; }
  uint8_t* block() const {
    uint8_t* p;
    std::memcpy(&p, store_, sizeof(p));
    return p;
  }
  void assign(const uint8_t* bytes, size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) throw std::length_error("event bytes");
    if (size <= kInline) {
      tag_ = static_cast<uint8_t>(size);
      if (size != 0) std::memcpy(store_, bytes, size);  // (`bytes` may be null when empty)
      return;
    }
    auto* p = new uint8_t[kHeader + size];
    const auto count = static_cast<uint32_t>(size);
    std::memcpy(p, &count, sizeof count);
    std::memcpy(p + kHeader, bytes, size);
    std::memcpy(store_, &p, sizeof(p));
    tag_ = kOnHeap;
  }
  void swap(EventBytes& other) noexcept {
    std::swap(tag_, other.tag_);
    uint8_t store[kInline];
    std::memcpy(store, store_, kInline);
    std::memcpy(store_, other.store_, kInline);
    std::memcpy(other.store_, store, kInline);
  }

  // The bytes, or (on the heap) the address of their block.
  uint8_t store_[kInline] = {};
  uint8_t tag_ = 0;
};
static_assert(sizeof(EventBytes) == 9 && alignof(EventBytes) == 1);
static_assert(sizeof(void*) <= EventBytes::kInline);

}  // namespace platform::audio
