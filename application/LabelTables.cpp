/*
 * Holds the per-language texts as function-local tables and matches on-screen text against them.
 * stringForLanguage and labelsForLanguage copy out the entry for one language, and the text
 * functions compare by way of normalizedText. languageForFileMenuTitle goes the other way, from a
 * title to a language. Label tables hold one or more accepted spellings per language, string
 * tables a single one. Since no comparison trims or folds, each space, colon and line feed in a
 * literal counts.
 */
#include "application/LabelTables.h"

#include <utf8proc.h>

#include <cstdlib>

namespace Brindlemoor {

// Non-ASCII characters are written as code points so that a no-break space or
// a full-width colon can never be mistaken for its look-alike.

const LabelTable& gainLabels() {
  using enum Language;
  // Japanese is listed with and without a trailing space because nothing trims before comparing;
  // dropping either would leave that spelling unmatched.
  static const LabelTable table{
      {english, {"Gain:"}},
      {german, {"Pegel:"}},
      {french, {"Gain :"}},
      {spanish, {"Ganancia:"}},
      {chinese, {"\u589E\u76CA\uFF1A"}},
      {japanese, {"\u30B2\u30A4\u30F3:", "\u30B2\u30A4\u30F3: "}},
      {korean, {"\uAC8C\uC778:"}},
  };
  return table;
}

const LabelTable& velocityOffsetLabels() {
  using enum Language;
  // The first French text has a no-break space followed by an ordinary space before the colon, the
  // second only an ordinary one. The second Japanese text contains a line feed, so that label
  // matches only as two lines.
  static const LabelTable table{
      {english, {"Velocity:", "Velocity Offset:"}},
      {german, {"Velocity:", "Velocity-Versatz:"}},
      {french, {"V\u00E9locit\u00E9\u00A0 :", "D\u00E9calage de la v\u00E9locit\u00E9 :"}},
      {spanish, {"Velocidad:", "Desplaz. de velocidad:"}},
      {chinese, {"\u529B\u5EA6\uFF1A", "\u529B\u5EA6\u504F\u79FB\uFF1A"}},
      {japanese,
       {"\u30D9\u30ED\u30B7\u30C6\u30A3:",
        "\u30D9\u30ED\u30B7\u30C6\u30A3\n\u30AA\u30D5\u30BB\u30C3\u30C8:"}},
      {korean, {"\uBCA8\uB85C\uC2DC\uD2F0:", "\uBCA8\uB85C\uC2DC\uD2F0 \uC624\uD504\uC14B:"}},
  };
  return table;
}

const LabelTable& fadeInLabels() {
  using enum Language;
  static const LabelTable table{
      {english, {"Fade-In", "Fade In"}},
      {german, {"Fade-In"}},
      {french, {"Fondu entrant"}},
      {spanish, {"Fundido entrada"}},
      {chinese, {"\u6E10\u5F3A"}},
      {japanese, {"\u30D5\u30A7\u30FC\u30C9\u30A4\u30F3"}},
      {korean, {"\uD398\uC774\uB4DC \uC778"}},
  };
  return table;
}

const StringTable& speedUpLabels() {
  using enum Language;
  static const StringTable table{
      {english, "Speed Up"},
      {german, "Beschleunigen"},
      {french, "Acc\u00E9l\u00E9rer"},
      {spanish, "Acelerar"},
      {chinese, "\u52A0\u901F"},
      {japanese, "\u901F\u5EA6\u30A2\u30C3\u30D7"},
      {korean, "\uC18D\uB3C4 \uB192\uC774\uAE30"},
  };
  return table;
}

const LabelTable& fadeOutLabels() {
  using enum Language;
  static const LabelTable table{
      {english, {"Fade-Out", "Fade Out"}},
      {german, {"Fade-Out"}},
      {french, {"Fondu sortant"}},
      {spanish, {"Fundido salida"}},
      {chinese, {"\u6E10\u5F31"}},
      {japanese, {"\u30D5\u30A7\u30FC\u30C9\u30A2\u30A6\u30C8"}},
      {korean, {"\uD398\uC774\uB4DC \uC544\uC6C3"}},
  };
  return table;
}

const StringTable& slowDownLabels() {
  using enum Language;
  static const StringTable table{
      {english, "Slow Down"},
      {german, "Verlangsamen"},
      {french, "Ralentir"},
      {spanish, "Desacelerar"},
      {chinese, "\u51CF\u901F"},
      {japanese, "\u901F\u5EA6\u30C0\u30A6\u30F3"},
      {korean, "\uC18D\uB3C4 \uB0AE\uCD94\uAE30"},
  };
  return table;
}

const LabelTable& curveLabels() {
  using enum Language;
  // The French text has two ordinary spaces before its colon; collapsing them would stop it from
  // matching.
  static const LabelTable table{
      {english, {"Curve:"}},
      {german, {"Kurve:"}},
      {french, {"Courbe  :"}},
      {spanish, {"Curva:"}},
      {chinese, {"\u66F2\u7EBF\uFF1A"}},
      {japanese, {"\u30AB\u30FC\u30D6:", "\u30AB\u30FC\u30D6: "}},
      {korean, {"\uCEE4\uBE0C:"}},
  };
  return table;
}

const LabelTable& typeLabels() {
  using enum Language;
  static const LabelTable table{
      {english, {"Type:"}},
      {german, {"Typ:"}},
      {french, {"Type :"}},
      {spanish, {"Tipo:"}},
      {chinese, {"\u7C7B\u578B\uFF1A"}},
      {japanese, {"\u30BF\u30A4\u30D7:"}},
      {korean, {"\uC720\uD615:"}},
  };
  return table;
}

const StringTable& inspectorLabels() {
  using enum Language;
  // English and Spanish share one text, which does no harm as lookup runs from language to text.
  static const StringTable table{
      {english, "Inspector"},
      {german, "Informationen"},
      {french, "Inspecteur"},
      {spanish, "Inspector"},
      {chinese, "\u68C0\u67E5\u5668"},
      {japanese, "\u30A4\u30F3\u30B9\u30DA\u30AF\u30BF"},
      {korean, "\uC778\uC2A4\uD399\uD130"},
  };
  return table;
}

const LabelTable& regionLabels() {
  using enum Language;
  static const LabelTable table{
      {english, {"Region:"}},
      {german, {"Region:"}},
      {french, {"R\u00E9gion\u00A0:"}},
      {spanish, {"Pasaje:"}},
      {chinese, {"\u7247\u6BB5\uFF1A"}},
      {japanese, {"\u30EA\u30FC\u30B8\u30E7\u30F3:", "\u30EA\u30FC\u30B8\u30E7\u30F3: "}},
      {korean, {"\uB9AC\uC804:"}},
  };
  return table;
}

const StringTable& tracksWindowSuffixes() {
  using enum Language;
  static const StringTable table{
      {english, "- Tracks"},
      {german, "- Spuren"},
      {french, "- Pistes"},
      {spanish, "- Pistas"},
      {chinese, "- \u8F68\u9053"},
      {japanese, "- \u30C8\u30E9\u30C3\u30AF"},
      // Logic Pro's Korean title carries no dash before the word.
      {korean, "\uD2B8\uB799"},
  };
  return table;
}

const std::map<std::string, Language>& fileMenuTitles() {
  using enum Language;
  // Keyed by title, so two languages could not share one here: the map would keep only the first.
  static const std::map<std::string, Language> table{
      {"File", english},        {"Ablage", german},        {"Fichier", french},
      {"Archivo", spanish},     {"\u6587\u4EF6", chinese}, {"\u30D5\u30A1\u30A4\u30EB", japanese},
      {"\uD30C\uC77C", korean},
  };
  return table;
}

std::optional<std::string> stringForLanguage(Language language, const StringTable& table) {
  auto it = table.find(language);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::string>> labelsForLanguage(Language language,
                                                          const LabelTable& table) {
  auto it = table.find(language);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string normalizedText(std::string_view text) {
  // Pure ASCII is already in NFC; most labels and titles are, so skip the copy.
  bool ascii = true;
  // The unsigned type matters: where char is signed, bytes of 0x80 and above would read as
  // negative and pass as ASCII.
  for (unsigned char c : text)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(text);
  utf8proc_uint8_t* out = nullptr;
  // The length is passed since a string_view need not end in a zero byte. Composing without the
  // compatibility option turns e plus U+0301 into U+00E9 but leaves U+FF1A apart from an ordinary
  // colon.
  auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                             static_cast<utf8proc_ssize_t>(text.size()), &out,
                             static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // A negative length is an error code, given for malformed UTF-8 among others; no buffer is left
  // to free then.
  if (length < 0) return std::string(text);
  // The library allocated the buffer with malloc, so it is copied into the string first and then
  // released with free.
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
  std::free(out);
  return result;
}

bool textEquals(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return normalizedText(a) == normalizedText(b);
}

bool textEndsWith(std::string_view text, std::string_view suffix) {
  // Both sides are normalized first because the test itself compares bytes. An empty suffix
  // matches every text.
  return normalizedText(text).ends_with(normalizedText(suffix));
}

bool textContains(std::string_view text, std::string_view part) {
  return normalizedText(text).find(normalizedText(part)) != std::string::npos;
}

bool stringArrayContains(std::string_view text, const std::vector<std::string>& texts) {
  // Computed once outside the loop; the byte comparison there spares normalizing a candidate that
  // already matches.
  auto wanted = normalizedText(text);
  for (const auto& candidate : texts)
    if (candidate == text || normalizedText(candidate) == wanted) return true;
  return false;
}

std::optional<Language> languageForFileMenuTitle(std::string_view title) {
  auto wanted = normalizedText(title);
  // The map is scanned rather than searched by key, since find would compare raw bytes and miss a
  // title spelled with decomposed characters, such as Hangul written as separate jamo.
  for (const auto& [text, language] : fileMenuTitles())
    if (normalizedText(text) == wanted) return language;
  return std::nullopt;
}

}  // namespace Brindlemoor
