#pragma once
// The texts Logic Pro shows in each of its seven interface languages, as the
// simulated Logic Pro puts them in its element tree. Written character by
// character (no-break spaces, full-width colons, trailing spaces), because
// the automation compares them exactly.
//
// Where Logic Pro shows one of two texts for the same element, `first`
// holds the usual one and `second` the other (empty when there is none).

#include <array>
#include <string>
#include <string_view>

namespace sim {

enum class Language { english, french, german, spanish, japanese, chinese, korean };

inline constexpr std::array<Language, 7> allLanguages = {
    Language::english,  Language::french,  Language::german, Language::spanish,
    Language::japanese, Language::chinese, Language::korean,
};

// "English", "French", ... (for test names and transcripts).
std::string_view languageName(Language language);

// One element's text, with the alternative Logic Pro may show instead.
struct TextPair {
  std::string_view first;
  std::string_view second;  // empty: no alternative
  // `second` when asked for and present, else `first`.
  std::string_view pick(bool alternate) const {
    return alternate && !second.empty() ? second : first;
  }
};

struct LogicProTexts {
  TextPair gain;      // label of an audio region's gain row
  TextPair velocity;  // the same row's label for a MIDI region
  TextPair fadeIn;    // the fade-in row's pop-up
  std::string_view speedUp;
  TextPair fadeOut;  // the fade-out row's pop-up
  std::string_view slowDown;
  TextPair curve;                 // label of the two curve rows
  TextPair type;                  // label of the fade type row
  std::string_view fileMenu;      // title of the third menu-bar item
  std::string_view inspector;     // in the Inspector group's description
  TextPair region;                // label of the Region tile
  std::string_view tracksSuffix;  // end of the Tracks window's title
  std::string_view mute;          // description of a track's mute checkbox
  // Further menu-bar titles of our own choosing (nothing reads them).
  std::string_view editMenu;
  std::string_view viewMenu;
  std::string_view windowMenu;
  std::string_view helpMenu;
};

const LogicProTexts& logicProTexts(Language language);

}  // namespace sim
