#pragma once
// Equality of two lists of 32-bit integers, entry by entry.

#include <cstdint>
#include <cstring>
#include <vector>

namespace VoradEri {

// True when both hold the same number of entries with equal bits position
// by position; two empty lists are equal.
template <typename A, typename B>
requires(sizeof(A) == 4 && sizeof(B) == 4) bool int32ArraysEqual(const std::vector<A>& a,
                                                                 const std::vector<B>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

}  // namespace VoradEri
