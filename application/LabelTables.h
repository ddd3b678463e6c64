#pragma once
// The texts Logic Pro shows for the elements the automation recognises, per
// interface language, and the comparisons with which they are matched.
//
// Texts are compared exactly up to Unicode canonical equivalence (both sides
// in NFC): no trimming, no case folding, no compatibility folding, so a
// no-break space differs from a space and a full-width colon from a colon.
// Every table holds all seven languages. Tables are built once on first use
// from any thread and never change.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/Language.h"

namespace Brindlemoor {

using LabelTable = std::map<Language, std::vector<std::string>>;
using StringTable = std::map<Language, std::string>;

const LabelTable& gainLabels();             // gain row of an audio region
const LabelTable& velocityOffsetLabels();   // the same row of a MIDI region
const LabelTable& fadeInLabels();           // fade-in row's pop-up value
const StringTable& speedUpLabels();         // its other value
const LabelTable& fadeOutLabels();          // fade-out row's pop-up value
const StringTable& slowDownLabels();        // its other value
const LabelTable& curveLabels();            // fade curve row
const LabelTable& typeLabels();             // fade type row
const StringTable& inspectorLabels();       // contained in the Inspector group's description
const LabelTable& regionLabels();           // the Region tile's label
const StringTable& tracksWindowSuffixes();  // end of the Tracks window's title
// Title of the third menu-bar item → interface language.
const std::map<std::string, Language>& fileMenuTitles();

// The table's entry for `language`, or none when it has none.
std::optional<std::string> stringForLanguage(Language language, const StringTable& table);
std::optional<std::vector<std::string>> labelsForLanguage(Language language,
                                                          const LabelTable& table);

// True when some element of `texts` equals `text`; false for an empty list.
bool stringArrayContains(std::string_view text, const std::vector<std::string>& texts);

// The language whose File menu is titled `title`, or none.
std::optional<Language> languageForFileMenuTitle(std::string_view title);

// Equality, suffix and substring tests with the same equivalence.
bool textEquals(std::string_view a, std::string_view b);
bool textEndsWith(std::string_view text, std::string_view suffix);
bool textContains(std::string_view text, std::string_view part);

// `text` in Unicode Normalization Form C; text that is not valid UTF-8 is
// answered unchanged (it then only matches itself byte for byte).
std::string normalizedText(std::string_view text);

}  // namespace Brindlemoor
