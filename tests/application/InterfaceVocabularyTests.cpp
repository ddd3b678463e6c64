#include <gtest/gtest.h>

#include "application/LabelTables.h"
#include "application/Language.h"

using namespace Brindlemoor;
using enum Language;

TEST(Language, RawValuesAreTheSevenNamesAndNothingElse) {
  std::vector<std::string_view> names;
  for (const auto& entry : languageTable()) {
    names.push_back(entry.rawValue);
    EXPECT_EQ(languageFromRawValue(entry.rawValue), entry.language);
    EXPECT_EQ(rawValue(entry.language), entry.rawValue);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"English", "French", "German", "Spanish",
                                                  "Japanese", "Chinese", "Korean"}));
  for (auto other : {"english", "", "Italian", "English "})
    EXPECT_EQ(languageFromRawValue(other), std::nullopt) << other;
}

TEST(LabelTables, EveryTableHoldsEveryLanguage) {
  for (const auto& entry : languageTable()) {
    auto language = entry.language;
    for (const LabelTable* table :
         {&gainLabels(), &velocityOffsetLabels(), &fadeInLabels(), &fadeOutLabels(), &curveLabels(),
          &typeLabels(), &regionLabels()}) {
      auto labels = labelsForLanguage(language, *table);
      ASSERT_TRUE(labels.has_value()) << entry.rawValue;
      EXPECT_FALSE(labels->empty());
    }
    for (const StringTable* table :
         {&speedUpLabels(), &slowDownLabels(), &inspectorLabels(), &tracksWindowSuffixes()})
      EXPECT_TRUE(stringForLanguage(language, *table).has_value()) << entry.rawValue;
  }
  EXPECT_EQ(fileMenuTitles().size(), 7u);
  EXPECT_EQ(labelsForLanguage(english, LabelTable{}), std::nullopt);
  EXPECT_EQ(stringForLanguage(english, StringTable{}), std::nullopt);
}

TEST(LabelTables, TheRunTimeEntriesEndInAColon) {
  EXPECT_EQ(*labelsForLanguage(german, curveLabels()), std::vector<std::string>{"Kurve:"});
  EXPECT_EQ(*labelsForLanguage(spanish, typeLabels()), std::vector<std::string>{"Tipo:"});
}

// Labels as a user of each language sees them, byte for byte, against the
// look-alikes that must not match.
TEST(LabelMatching, LookAlikesDoNotMatch) {
  struct Case {
    const LabelTable* table;
    Language language;
    std::string text;
    bool matches;
  };
  std::vector<Case> cases{
      {&regionLabels(), french, "R\xC3\xA9gion\xC2\xA0:", true},   // no-break space
      {&regionLabels(), french, "R\xC3\xA9gion :", false},         // plain space
      {&regionLabels(), french, "Re\xCC\x81gion\xC2\xA0:", true},  // é decomposed: canonical
      {&gainLabels(), japanese, "\xE3\x82\xB2\xE3\x82\xA4\xE3\x83\xB3: ", true},   // trailing space
      {&gainLabels(), japanese, "\xE3\x82\xB2\xE3\x82\xA4\xE3\x83\xB3 :", false},  // space first
      // ゲ written as ケ + combining voiced mark is the same text.
      {&gainLabels(), japanese, "\xE3\x82\xB1\xE3\x82\x99\xE3\x82\xA4\xE3\x83\xB3:", true},
      {&gainLabels(), chinese, "\xE5\xA2\x9E\xE7\x9B\x8A\xEF\xBC\x9A", true},  // full-width colon
      {&gainLabels(), chinese, "\xE5\xA2\x9E\xE7\x9B\x8A:", false},            // ASCII colon
      {&gainLabels(), french, "Gain :", true},
      {&gainLabels(), french, "Gain:", false},
      {&velocityOffsetLabels(), french, "V\xC3\xA9locit\xC3\xA9\xC2\xA0 :", true},
      {&velocityOffsetLabels(), french, "V\xC3\xA9locit\xC3\xA9  :", false},
      {&velocityOffsetLabels(), japanese,
       "\xE3\x83\x99\xE3\x83\xAD\xE3\x82\xB7\xE3\x83\x86\xE3\x82\xA3\n"
       "\xE3\x82\xAA\xE3\x83\x95\xE3\x82\xBB\xE3\x83\x83\xE3\x83\x88:",
       true},
      {&curveLabels(), french, "Courbe  :", true},
      {&curveLabels(), french, "Courbe :", false},
      {&gainLabels(), english, "gain:", false},
      {&gainLabels(), english, " Gain:", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stringArrayContains(c.text, *labelsForLanguage(c.language, *c.table)), c.matches)
        << rawValue(c.language) << " \"" << c.text << "\"";
}

TEST(LabelMatching, ListMembershipAndTitleTests) {
  EXPECT_FALSE(stringArrayContains("", {}));
  EXPECT_FALSE(stringArrayContains("Gain:", {}));
  EXPECT_TRUE(stringArrayContains("", {""}));
  // Invalid UTF-8 only matches itself.
  EXPECT_TRUE(stringArrayContains("\xFF", {"a", "\xFF"}));
  EXPECT_FALSE(stringArrayContains("\xFF", {"\xFE"}));

  auto korean = *stringForLanguage(Language::korean, tracksWindowSuffixes());
  EXPECT_EQ(korean, "\xED\x8A\xB8\xEB\x9E\x99");
  EXPECT_TRUE(textEndsWith("Project\xED\x8A\xB8\xEB\x9E\x99", korean));
  EXPECT_TRUE(textEndsWith("\xED\x8A\xB8\xEB\x9E\x99", korean));
  EXPECT_FALSE(textEndsWith("Project - Tracks", korean));
  EXPECT_TRUE(
      textEndsWith("Untitled - Tracks", *stringForLanguage(english, tracksWindowSuffixes())));
  EXPECT_TRUE(
      textContains("Inspecteur de r\xC3\xA9gion", *stringForLanguage(french, inspectorLabels())));
  EXPECT_FALSE(textEquals("\xEF\xBC\x9A", ":"));  // full-width colon is not folded

  EXPECT_EQ(languageForFileMenuTitle("Fichier"), french);
  EXPECT_EQ(languageForFileMenuTitle("\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"), japanese);
  EXPECT_EQ(languageForFileMenuTitle("Edit"), std::nullopt);
  EXPECT_EQ(languageForFileMenuTitle("file"), std::nullopt);
}
