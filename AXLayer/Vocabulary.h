#pragma once
// The machinery shared by the closed vocabularies (Attribute, Role, Subrole,
// AXNotification, Action, Orientation). Each vocabulary is one table of
// (case, raw value) rows; AXLAYER_VOCABULARY turns the table into the
// enumeration, in table order, and the raw values that rawValue and
// fromRawValue read, so the two directions can never disagree.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace AXLayer {

// Specialised by AXLAYER_VOCABULARY: `RawType` and `rawValues`, one per case
// in declaration order.
template <typename E>
struct VocabularyTraits;

template <typename E>
concept Vocabulary = requires {
  VocabularyTraits<E>::rawValues;
};

// The raw value of a case: the platform's name for string vocabularies.
template <Vocabulary E>
constexpr typename VocabularyTraits<E>::RawType rawValue(E value) {
  return VocabularyTraits<E>::rawValues[static_cast<size_t>(value)];
}

// Every case, in declaration order.
template <Vocabulary E>
constexpr auto allCases() {
  constexpr size_t count = std::size(VocabularyTraits<E>::rawValues);
  std::array<E, count> cases{};
  for (size_t i = 0; i < count; ++i) cases[i] = static_cast<E>(i);
  return cases;
}

// The case whose raw value equals `raw` exactly (case-sensitive, whole
// text), or none.
template <Vocabulary E>
std::optional<E> fromRawValue(typename VocabularyTraits<E>::RawType raw) {
  using Raw = typename VocabularyTraits<E>::RawType;
  static const auto index = [] {
    std::unordered_map<Raw, E> map;
    for (E value : allCases<E>()) map.emplace(rawValue(value), value);
    return map;
  }();
  auto it = index.find(raw);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace AXLayer

#define AXLAYER_VOCABULARY_CASE(name, raw) name,
#define AXLAYER_VOCABULARY_RAW(name, raw) raw,

// Declares `enum class Type` from TABLE(X), whose rows are X(case, raw), and
// its raw values. Use at namespace scope inside namespace AXLayer.
#define AXLAYER_VOCABULARY(Type, Raw, TABLE)                                \
  enum class Type { TABLE(AXLAYER_VOCABULARY_CASE) };                       \
  template <>                                                               \
  struct VocabularyTraits<Type> {                                           \
    using RawType = Raw;                                                    \
    static constexpr RawType rawValues[] = {TABLE(AXLAYER_VOCABULARY_RAW)}; \
  };
