/*
 * Turns the run command's argument into a language by bringing it and the names in one table to
 * the same folded form and comparing the two, and builds the usage line from that table. A
 * language added to the table is thereby both accepted and listed.
 */
#include "sim/runner/LanguageArgument.h"

#include <utf8proc.h>

#include <array>
#include <cstdlib>

namespace simrunner {
namespace {

struct Names {
  sim::Language language;
  std::string_view ownName;  // as the language writes itself
  std::string_view plainName;  // the own name without accents, or empty
  std::string_view code;       // ISO 639-1
};

constexpr std::array<Names, 7> kNames = {{
    {sim::Language::english, "English", "", "en"},
    {sim::Language::french, "Fran\u00e7ais", "Francais", "fr"},
    {sim::Language::german, "Deutsch", "", "de"},
    {sim::Language::spanish, "Espa\u00f1ol", "Espanol", "es"},
    {sim::Language::japanese, "\u65e5\u672c\u8a9e", "", "ja"},
    {sim::Language::chinese, "\u4e2d\u6587", "", "zh"},
    {sim::Language::korean, "\ud55c\uad6d\uc5b4", "", "ko"},
}};

// Case-folded and composed, so that "FRANÇAIS" typed in any normal form
// meets "Français".
std::string folded(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  // utf8proc allocates the output with malloc and answers its length in bytes, or a negative error
  // code. The buffer belongs to the caller, hence the free once it has been copied.
  auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                             static_cast<utf8proc_ssize_t>(text.size()), &out,
                             static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                            UTF8PROC_CASEFOLD));
  if (length < 0) return {};  // not UTF-8: matches nothing
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
  std::free(out);
  return result;
}

}  // namespace

std::optional<sim::Language> languageFromArgument(std::string_view argument) {
  const std::string wanted = folded(argument);
  // An empty argument stops here, and so does one that is not UTF-8.
  if (wanted.empty()) return std::nullopt;
  for (const Names& names : kNames) {
    for (std::string_view name :
         {sim::languageName(names.language), names.ownName, names.plainName, names.code}) {
      // Empty plain names are skipped. "ESPANOL" folds to "espanol", misses the accented own name
      // and matches the plain one, so it gives Spanish.
      if (!name.empty() && folded(name) == wanted) return names.language;
    }
  }
  return std::nullopt;
}

std::string runUsage() {
  std::string languages;
  for (const Names& names : kNames) {
    if (!languages.empty()) languages += ", ";
    languages += std::string(sim::languageName(names.language));
    // An own name equal to the listed name is not written twice: that entry shows just the code,
    // others read like "German (Deutsch, de)".
    if (names.ownName != sim::languageName(names.language)) {
      languages += " (" + std::string(names.ownName) + ", " + std::string(names.code) + ")";
    } else {
      languages += " (" + std::string(names.code) + ")";
    }
  }
  return "usage: scripts/run [language]\n"
         "  Logic Pro's interface language, in any case: " +
         languages + "; English when none is given\n";
}

}  // namespace simrunner
