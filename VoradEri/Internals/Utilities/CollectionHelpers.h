#pragma once
// Small tests and builders for collections and text.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>

namespace VoradEri {

// Anything with an emptiness test: text, arrays, dictionaries, sets.
template <typename Collection>
concept Occupiable = requires(const Collection& collection) {
  { collection.empty() } -> std::convertible_to<bool>;
};

template <Occupiable Collection>
bool isEmpty(const Collection& collection) {
  return collection.empty();
}

template <Occupiable Collection>
bool isNotEmpty(const Collection& collection) {
  return !collection.empty();
}

// A collection of `count` zeros.
template <typename Collection>
Collection zeros(std::size_t count) {
  return Collection(count, typename Collection::value_type(0));
}

// True when no element equals `element`.
template <std::ranges::input_range Sequence, typename Element>
bool doesNotContain(const Sequence& sequence, const Element& element) {
  return std::ranges::find(sequence, element) == std::ranges::end(sequence);
}

}  // namespace VoradEri
