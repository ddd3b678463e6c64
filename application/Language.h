#pragma once
// The seven interface languages of Logic Pro that the automation recognises.

#include <array>
#include <optional>
#include <string_view>

namespace Brindlemoor {

enum class Language { english, french, german, spanish, japanese, chinese, korean };

struct LanguageEntry {
  Language language;
  std::string_view rawValue;
};
inline constexpr int languageCount = 7;
const std::array<LanguageEntry, languageCount>& languageTable();

// "English", "French", "German", "Spanish", "Japanese", "Chinese", "Korean".
std::string_view rawValue(Language language);

// Language(rawValue:): exactly the seven raw values; none for any other text.
std::optional<Language> languageFromRawValue(std::string_view raw);

}  // namespace Brindlemoor
