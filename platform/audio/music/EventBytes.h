#pragma once
// The bytes of one sequence event, kept compactly: a file of the loaders'
// largest size holds tens of millions of events of two or three bytes, and a
// vector of their own each (with its heap block) cost some twenty times the
// file. Up to kInline bytes live in place (every channel message, a tempo or
// time signature meta event, the records of notes, channel messages and
// tempo changes); longer ones take one heap block. 16 bytes in all.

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
  static constexpr size_t kInline = 12;

  EventBytes() = default;
  EventBytes(const uint8_t* bytes, size_t size) { assign(bytes, size); }
  EventBytes(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.size()); }
  EventBytes(const std::vector<uint8_t>& bytes)  // NOLINT(google-explicit-constructor): bytes
  {
    assign(bytes.data(), bytes.size());
  }
  EventBytes(const EventBytes& other) { assign(other.data(), other.size()); }
  EventBytes(EventBytes&& other) noexcept : size_(std::exchange(other.size_, 0)) {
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
    if (onHeap()) delete[] heap();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return onHeap() ? heap() : store_; }
  uint8_t* data() { return onHeap() ? heap() : store_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  std::vector<uint8_t> toVector() const { return {begin(), end()}; }

  friend bool operator==(const EventBytes& a, const EventBytes& b) {
    return a.size_ == b.size_ && std::memcmp(a.data(), b.data(), a.size_) == 0;
  }

 private:
  bool onHeap() const { return size_ > kInline; }
  uint8_t* heap() const {
    uint8_t* p;
    std::memcpy(&p, store_, sizeof(p));
    return p;
  }
  void assign(const uint8_t* bytes, size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) throw std::length_error("event bytes");
    size_ = static_cast<uint32_t>(size);
    if (size == 0) return;  // no bytes to copy (and `bytes` may be null)
    if (onHeap()) {
      auto* p = new uint8_t[size];
      std::memcpy(p, bytes, size);
      std::memcpy(store_, &p, sizeof(p));
    } else {
      std::memcpy(store_, bytes, size);
    }
  }
  void swap(EventBytes& other) noexcept {
    std::swap(size_, other.size_);
    uint8_t store[kInline];
    std::memcpy(store, store_, kInline);
    std::memcpy(store_, other.store_, kInline);
    std::memcpy(other.store_, store, kInline);
  }

  // The bytes, or (past kInline) the address of their heap block.
  uint8_t store_[kInline] = {};
  uint32_t size_ = 0;
};
static_assert(sizeof(EventBytes) == 16);

}  // namespace platform::audio
