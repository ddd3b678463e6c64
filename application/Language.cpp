/*
 * Keeps one table in enum order that converts between languages and their names; rawValue indexes
 * it and languageFromRawValue scans it.
 */
#include "application/Language.h"

namespace Brindlemoor {

const std::array<LanguageEntry, languageCount>& languageTable() {
  using enum Language;
  static constexpr std::array<LanguageEntry, languageCount> table{{
      {english, "English"},
      {french, "French"},
      {german, "German"},
      {spanish, "Spanish"},
      {japanese, "Japanese"},
      {chinese, "Chinese"},
      {korean, "Korean"},
  }};
  // Indexing relies on each entry standing at its enum value, so a reordered table fails to
  // compile.
  static_assert([] {
    for (int i = 0; i < languageCount; ++i)
      if (static_cast<int>(table[i].language) != i) return false;
    return true;
  }());
  return table;
}

std::string_view rawValue(Language language) {
  auto index = static_cast<size_t>(language);
  // A value outside the enum, such as -1 cast to a huge size_t, gives an empty view.
  return index < languageTable().size() ? languageTable()[index].rawValue : std::string_view{};
}

std::optional<Language> languageFromRawValue(std::string_view raw) {
  for (const auto& entry : languageTable())
    if (entry.rawValue == raw) return entry.language;
  return std::nullopt;
}

}  // namespace Brindlemoor
