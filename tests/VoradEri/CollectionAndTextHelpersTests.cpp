#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "VoradEri/Internals/Utilities/CollectionHelpers.h"
#include "VoradEri/Internals/Utilities/TextHelpers.h"

using namespace VoradEri;

TEST(CollectionHelpers, EmptinessZerosAndAbsence) {
  EXPECT_FALSE(isNotEmpty(std::string()));
  EXPECT_TRUE(isEmpty(std::string()));
  EXPECT_FALSE(isNotEmpty(std::map<std::string, int>()));
  EXPECT_TRUE(isNotEmpty(std::vector<int>{1}));
  EXPECT_TRUE(isNotEmpty(std::set<int>{1}));
  EXPECT_EQ(zeros<std::vector<float>>(3), (std::vector<float>{0, 0, 0}));
  EXPECT_TRUE(zeros<std::vector<int>>(0).empty());
  EXPECT_TRUE(doesNotContain(std::vector<int>{1, 2}, 3));
  EXPECT_FALSE(doesNotContain(std::vector<int>{1, 2}, 2));
  EXPECT_TRUE(doesNotContain(std::vector<int>{}, 0));
}

TEST(SpacedAndCapitalized, SplitsAtCapitalsAndCapitalisesWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"reverbMix", "Reverb Mix"},
      {"", ""},
      {"cutoffFrequencyHz", "Cutoff Frequency Hz"},
      {"DryWetMix", "Dry Wet Mix"},
      {"  gain\n", "Gain"},
      {"LFO", "L F O"},
      {"spaced Words", "Spaced  Words"},  // a capital after a space gets one more
      {"élanVital", "Élan Vital"},
      {"bad\xff", "Bad\xef\xbf\xbd"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(spacedAndCapitalized(text), expected) << text;
  }
}
