/*
 * Keeps seven constant tables of interface texts, one per language, and hands out the one that
 * matches a Language value. The tables are hidden in an unnamed namespace, so logicProTexts is the
 * way in; it returns a reference, and the string views inside point at literals, so a caller may
 * keep either for the whole run without copying. Each table is filled by designated initializers,
 * which must follow the field order of LogicProTexts. A field left out becomes an empty text
 * rather than an error, so a new field has to be added to all seven.
 */
#include "sim/LogicProTexts.h"

namespace sim {

// Answers in English whatever the language is, and always with a literal, so the view cannot
// outlive its text.
std::string_view languageName(Language language) {
  // Without a default label, a compiler that warns about unhandled enumerators points here when a
  // language is added.
  switch (language) {
    case Language::english:
      return "English";
    case Language::french:
      return "French";
    case Language::german:
      return "German";
    case Language::spanish:
      return "Spanish";
    case Language::japanese:
      return "Japanese";
    case Language::chinese:
      return "Chinese";
    case Language::korean:
      return "Korean";
  }
  // Reached only by a value that is no enumerator, such as 7 cast to Language; the real ones are 0
  // to 6.
  return "English";
}

namespace {

// Escapes spell out every character that is not plain ASCII.
const LogicProTexts kEnglish{
    .gain = {"Gain:", ""},
    .velocity = {"Velocity:", "Velocity Offset:"},
    .fadeIn = {"Fade In", "Fade-In"},
    .speedUp = "Speed Up",
    .fadeOut = {"Fade Out", "Fade-Out"},
    .slowDown = "Slow Down",
    .curve = {"Curve:", ""},
    .type = {"Type:", ""},
    .fileMenu = "File",
    .inspector = "Inspector",
    .region = {"Region:", ""},
    .tracksSuffix = "- Tracks",
    .mute = "Mute",
    .editMenu = "Edit",
    .viewMenu = "View",
    .windowMenu = "Window",
    .helpMenu = "Help",
};

// The spacing differs from field to field and must not be evened out: velocity has a no-break
// space and then an ordinary one before its colon, curve two ordinary ones, region a single
// no-break space, and mute ends in a no-break space.
const LogicProTexts kFrench{
    .gain = {"Gain :", ""},
    .velocity = {"V\u00e9locit\u00e9\u00a0 :", "D\u00e9calage de la v\u00e9locit\u00e9 :"},
    .fadeIn = {"Fondu entrant", ""},
    .speedUp = "Acc\u00e9l\u00e9rer",
    .fadeOut = {"Fondu sortant", ""},
    .slowDown = "Ralentir",
    .curve = {"Courbe  :", ""},
    .type = {"Type :", ""},
    .fileMenu = "Fichier",
    .inspector = "Inspecteur",
    .region = {"R\u00e9gion\u00a0:", ""},
    .tracksSuffix = "- Pistes",
    .mute = "Muet\u00a0",
    .editMenu = "\u00c9dition",
    .viewMenu = "Pr\u00e9sentation",
    .windowMenu = "Fen\u00eatre",
    .helpMenu = "Aide",
};

// Several texts equal the English ones ("Velocity:", "Region:", "Mute"), so one label alone does
// not tell the two languages apart. The Inspector's word, however, is quite different.
const LogicProTexts kGerman{
    .gain = {"Pegel:", ""},
    .velocity = {"Velocity:", "Velocity-Versatz:"},
    .fadeIn = {"Fade-In", ""},
    .speedUp = "Beschleunigen",
    .fadeOut = {"Fade-Out", ""},
    .slowDown = "Verlangsamen",
    .curve = {"Kurve:", ""},
    .type = {"Typ:", ""},
    .fileMenu = "Ablage",
    .inspector = "Informationen",
    .region = {"Region:", ""},
    .tracksSuffix = "- Spuren",
    .mute = "Mute",
    .editMenu = "Bearbeiten",
    .viewMenu = "Darstellung",
    .windowMenu = "Fenster",
    .helpMenu = "Hilfe",
};

// Here the Inspector's word is the same as in English while the Region label is not.
const LogicProTexts kSpanish{
    .gain = {"Ganancia:", ""},
    .velocity = {"Velocidad:", "Desplaz. de velocidad:"},
    .fadeIn = {"Fundido entrada", ""},
    .speedUp = "Acelerar",
    .fadeOut = {"Fundido salida", ""},
    .slowDown = "Desacelerar",
    .curve = {"Curva:", ""},
    .type = {"Tipo:", ""},
    .fileMenu = "Archivo",
    .inspector = "Inspector",
    .region = {"Pasaje:", ""},
    .tracksSuffix = "- Pistas",
    .mute = "Silenciar",
    .editMenu = "Edici\u00f3n",
    .viewMenu = "Visualizaci\u00f3n",
    .windowMenu = "Ventana",
    .helpMenu = "Ayuda",
};

// The second texts of gain, curve and region differ from the first only by a trailing space, and
// that of velocity has a line break inside; trimming either would make the pair pointless.
const LogicProTexts kJapanese{
    .gain = {"\u30b2\u30a4\u30f3:", "\u30b2\u30a4\u30f3: "},
    .velocity = {"\u30d9\u30ed\u30b7\u30c6\u30a3:",
                 "\u30d9\u30ed\u30b7\u30c6\u30a3\n\u30aa\u30d5\u30bb\u30c3\u30c8:"},
    .fadeIn = {"\u30d5\u30a7\u30fc\u30c9\u30a4\u30f3", ""},
    .speedUp = "\u901f\u5ea6\u30a2\u30c3\u30d7",
    .fadeOut = {"\u30d5\u30a7\u30fc\u30c9\u30a2\u30a6\u30c8", ""},
    .slowDown = "\u901f\u5ea6\u30c0\u30a6\u30f3",
    .curve = {"\u30ab\u30fc\u30d6:", "\u30ab\u30fc\u30d6: "},
    .type = {"\u30bf\u30a4\u30d7:", ""},
    .fileMenu = "\u30d5\u30a1\u30a4\u30eb",
    .inspector = "\u30a4\u30f3\u30b9\u30da\u30af\u30bf",
    .region = {"\u30ea\u30fc\u30b8\u30e7\u30f3:", "\u30ea\u30fc\u30b8\u30e7\u30f3: "},
    .tracksSuffix = "- \u30c8\u30e9\u30c3\u30af",
    .mute = "Mute",
    .editMenu = "\u7de8\u96c6",
    .viewMenu = "\u8868\u793a",
    .windowMenu = "\u30a6\u30a4\u30f3\u30c9\u30a6",
    .helpMenu = "\u30d8\u30eb\u30d7",
};

// The labels end in the full-width colon U+FF1A, not the ASCII one, and no space follows it.
const LogicProTexts kChinese{
    .gain = {"\u589e\u76ca\uff1a", ""},
    .velocity = {"\u529b\u5ea6\uff1a", "\u529b\u5ea6\u504f\u79fb\uff1a"},
    .fadeIn = {"\u6e10\u5f3a", ""},
    .speedUp = "\u52a0\u901f",
    .fadeOut = {"\u6e10\u5f31", ""},
    .slowDown = "\u51cf\u901f",
    .curve = {"\u66f2\u7ebf\uff1a", ""},
    .type = {"\u7c7b\u578b\uff1a", ""},
    .fileMenu = "\u6587\u4ef6",
    .inspector = "\u68c0\u67e5\u5668",
    .region = {"\u7247\u6bb5\uff1a", ""},
    .tracksSuffix = "- \u8f68\u9053",
    .mute = "Mute",
    .editMenu = "\u7f16\u8f91",
    .viewMenu = "\u663e\u793a",
    .windowMenu = "\u7a97\u53e3",
    .helpMenu = "\u5e2e\u52a9",
};

// The only table whose tracksSuffix has no leading "- ", so code that strips that prefix must test
// for it first.
const LogicProTexts kKorean{
    .gain = {"\uac8c\uc778:", ""},
    .velocity = {"\ubca8\ub85c\uc2dc\ud2f0:", "\ubca8\ub85c\uc2dc\ud2f0 \uc624\ud504\uc14b:"},
    .fadeIn = {"\ud398\uc774\ub4dc \uc778", ""},
    .speedUp = "\uc18d\ub3c4 \ub192\uc774\uae30",
    .fadeOut = {"\ud398\uc774\ub4dc \uc544\uc6c3", ""},
    .slowDown = "\uc18d\ub3c4 \ub0ae\ucd94\uae30",
    .curve = {"\ucee4\ube0c:", ""},
    .type = {"\uc720\ud615:", ""},
    .fileMenu = "\ud30c\uc77c",
    .inspector = "\uc778\uc2a4\ud399\ud130",
    .region = {"\ub9ac\uc804:", ""},
    .tracksSuffix = "\ud2b8\ub799",
    .mute = "Mute",
    .editMenu = "\ud3b8\uc9d1",
    .viewMenu = "\ubcf4\uae30",
    .windowMenu = "\uc708\ub3c4\uc6b0",
    .helpMenu = "\ub3c4\uc6c0\ub9d0",
};

}  // namespace

// Returns the shared table itself, not a copy; two calls for the same language give the same
// object.
const LogicProTexts& logicProTexts(Language language) {
  switch (language) {
    case Language::english:
      return kEnglish;
    case Language::french:
      return kFrench;
    case Language::german:
      return kGerman;
    case Language::spanish:
      return kSpanish;
    case Language::japanese:
      return kJapanese;
    case Language::chinese:
      return kChinese;
    case Language::korean:
      return kKorean;
  }
  // The same English fallback as in languageName, so an invalid value gets a name and texts that
  // agree.
  return kEnglish;
}

}  // namespace sim
