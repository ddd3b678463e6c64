#include <gtest/gtest.h>

#include "application/AppConstants.h"
#include "application/KeyCommandData.h"
#include "platform/carbon/KeyboardLayout.h"
#include "platform/foundation/UserDefaults.h"

using namespace Brindlemoor;
using platform::foundation::DefaultsValue;
using platform::foundation::UserDefaults;

TEST(SettingsKeys, KeyCommandKeysAreSpelledAsStored) {
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "gainUpKeyCommand"},
      {1, "gainDownKeyCommand"},
      {2, "gainUpSmallKeyCommand"},
      {3, "gainDownSmallKeyCommand"},
      {4, "gainResetKeyCommand"},
      {5, "fadeInIncreaseKeyCommand"},
      {6, "fadeInDecreaseKeyCommand"},
      {7, "fadeInDeleteKeyCommand"},
      {8, "fadeOutIncreaseKeyCommand"},
      {9, "fadeOutDecreaseKeyCommand"},
      {10, "fadeOutDeleteKeyCommand"},
      {11, "fadeInAndOutIncreaseKeyCommand"},
      {12, "fadeInAndOutDereaseKeyCommand"},
      {13, "fadeInAndOutDeleteKeyCommand"},
      {14, "fadeInCurveIncreaseKeyCommand"},
      {15, "fadeInCurveDecreaseKeyCommand"},
      {16, "fadeInCurveResetKeyCommand"},
      {17, "fadeOutCurveIncreaseKeyCommand"},
      {18, "fadeOutCurveDecreaseKeyCommand"},
      {19, "fadeOutCurveResetKeyCommand"},
      {20, "fadeInAndOutCurveIncreaseKeyCommand"},
      {21, "fadeInAndOutCurveDecreaseKeyCommand"},
      {22, "fadeInAndOutCurveResetKeyCommand"},
      {25, "toggleFirstTrackKeyCommand"},
      {26, "FadeTypeOutKeyCommand"},
      {27, "FadeTypeCrossKeyCommand"},
      {28, "FadeTypeEqualPowerKeyCommand"},
      {29, "FadeTypeSCurvedKeyCommand"},
  };
  std::vector<std::pair<int, std::string>> actual;
  for (int raw = 0; raw < actionTargetCount; ++raw) {
    if (auto key = keyCommandSettingsKey(*actionTargetFromRawValue(raw))) {
      actual.emplace_back(raw, std::string(*key));
    }
  }
  EXPECT_EQ(actual, expected);
  ASSERT_EQ(keyCommandSettingsKeys().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rawValue(keyCommandSettingsKeys()[i].target), expected[i].first);
  }
  EXPECT_EQ(fadeInAndOutDereaseKeyCommand, "fadeInAndOutDereaseKeyCommand");
  EXPECT_EQ(FadeTypeSCurvedKeyCommand, "FadeTypeSCurvedKeyCommand");
}

TEST(SettingsKeys, PlainSettingsAndTheirRegisteredDefaults) {
  const auto& defaults = defaultSettings();
  EXPECT_EQ(defaults.size(), 34u);
  const std::vector<std::pair<std::string_view, DefaultsValue>> plain = {
      {midiInputPort, ""},     {midiCCNr, 0},         {midiInputChannel, 0},
      {showAboutScreen, true}, {enableAtLogin, true}, {automaticCheckForUpdates, true},
      {skippingVersion, ""},   {fadeLength, 50},      {fadeInLength, 50},
      {fadeOutLength, 50},     {gainAmount, 3.0},     {gainSmallAmount, 1.0},
  };
  const std::vector<std::string> spellings = {
      "midiInputPort",   "midiCCNr",      "midiInputChannel",
      "showAboutScreen", "enableAtLogin", "automaticCheckForUpdates",
      "skippingVersion", "fadeLength",    "fadeInLength",
      "fadeOutLength",   "gainAmount",    "gainSmallAmount"};
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto& [key, value] = plain[i];
    EXPECT_EQ(key, spellings[i]);
    ASSERT_TRUE(defaults.contains(key)) << key;
    EXPECT_EQ(defaults.find(key)->second, value) << key;  // kind and value
  }
}

TEST(SettingsKeys, DefaultKeyCommandsDecodeToTheirPresses) {
  struct Expected {
    std::string_view key;
    std::int64_t keyCode;
    bool function, control, command, shift, option;
    std::uint32_t carbonFlags;
    std::string description;
  };
  const std::vector<Expected> expected = {
      {"gainUpSmallKeyCommand", 126, true, true, false, true, false, 0x1200, "⌃⇧↑"},
      {"gainDownSmallKeyCommand", 125, true, true, false, true, false, 0x1200, "⌃⇧↓"},
      {"gainUpKeyCommand", 126, true, false, false, true, true, 0xA00, "⌥⇧↑"},
      {"gainDownKeyCommand", 125, true, false, false, true, true, 0xA00, "⌥⇧↓"},
      {"gainResetKeyCommand", 11, false, true, false, true, false, 0x1200, "⌃⇧B"},
      {"fadeInIncreaseKeyCommand", 124, true, true, false, true, false, 0x1200, "⌃⇧→"},
      {"fadeInDecreaseKeyCommand", 123, true, true, false, true, false, 0x1200, "⌃⇧←"},
      {"fadeOutIncreaseKeyCommand", 123, true, true, false, false, true, 0x1800, "⌃⌥←"},
      {"fadeOutDecreaseKeyCommand", 124, true, true, false, false, true, 0x1800, "⌃⌥→"},
      {"fadeInAndOutIncreaseKeyCommand", 126, true, true, false, false, true, 0x1800, "⌃⌥↑"},
      {"fadeInAndOutDereaseKeyCommand", 125, true, true, false, false, true, 0x1800, "⌃⌥↓"},
      {"fadeInAndOutDeleteKeyCommand", 11, false, true, false, false, true, 0x1800, "⌃⌥B"},
      {"fadeInCurveIncreaseKeyCommand", -1, false, false, false, false, false, 0, ""},
      {"fadeInCurveDecreaseKeyCommand", -1, false, false, false, false, false, 0, ""},
      {"fadeInCurveResetKeyCommand", -1, false, false, false, false, false, 0, ""},
      {"fadeOutCurveIncreaseKeyCommand", -1, false, false, false, false, false, 0, ""},
      {"fadeOutCurveDecreaseKeyCommand", -1, false, false, false, false, false, 0, ""},
      {"fadeOutCurveResetKeyCommand", -1, false, false, false, false, false, 0, ""},
      {"fadeInAndOutCurveIncreaseKeyCommand", 126, true, true, true, false, false, 0x1100, "⌃⌘↑"},
      {"fadeInAndOutCurveDecreaseKeyCommand", 125, true, true, true, false, false, 0x1100, "⌃⌘↓"},
      {"fadeInAndOutCurveResetKeyCommand", 11, false, true, true, false, false, 0x1100, "⌃⌘B"},
      {"toggleFirstTrackKeyCommand", -1, false, false, false, false, false, 0, ""},
  };
  platform::carbon::ScopedKeyboardLayoutState restore;
  platform::carbon::resetKeyboardLayoutState();
  const auto& defaults = defaultSettings();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.key);
    ASSERT_TRUE(defaults.contains(e.key));
    const auto* bytes = defaults.find(e.key)->second.dataValue();
    ASSERT_NE(bytes, nullptr);
    KeyCommandData want(e.function, e.control, e.command, e.shift, e.option, false, e.carbonFlags,
                        std::string(), e.keyCode);
    EXPECT_EQ(*bytes, want.encodeJSON());
    auto decoded = KeyCommandData::decodeJSON(*bytes);
    EXPECT_EQ(decoded, want);
    EXPECT_EQ(decoded.keyCommandDescription(), e.description);
  }
  for (auto key :
       {fadeInDeleteKeyCommand, fadeOutDeleteKeyCommand, FadeTypeOutKeyCommand,
        FadeTypeCrossKeyCommand, FadeTypeEqualPowerKeyCommand, FadeTypeSCurvedKeyCommand}) {
    EXPECT_FALSE(defaults.contains(key)) << key;
  }
}

TEST(SettingsKeys, AFreshStoreAnswersTheRegisteredDefaults) {
  auto store = UserDefaults::inMemory();
  store->registerDefaults(defaultSettings());
  EXPECT_EQ(store->integerForKey(fadeInLength), 50);
  EXPECT_DOUBLE_EQ(store->doubleForKey(fadeInLength), 50.0);
  EXPECT_DOUBLE_EQ(store->doubleForKey(gainSmallAmount), 1.0);
  EXPECT_DOUBLE_EQ(store->doubleForKey(gainAmount), 3.0);
  EXPECT_EQ(store->stringForKey(midiInputPort), "");
  EXPECT_TRUE(store->boolForKey(showAboutScreen));

  auto gainUp = store->objectForKey(gainUpKeyCommand);
  ASSERT_TRUE(gainUp && gainUp->isData());
  auto decoded = KeyCommandData::decodeJSON(*gainUp->dataValue());
  EXPECT_EQ(decoded.keyCode, 126);
  EXPECT_TRUE(decoded.option && decoded.shift && !decoded.control);
  EXPECT_EQ(store->objectForKey(fadeInDeleteKeyCommand), std::nullopt);
  EXPECT_EQ(KeyCommandData::decodeJSON(*store->dataForKey(toggleFirstTrackKeyCommand)).keyCode, -1);
}

TEST(SettingsKeys, HelpPageAndRefusedVersions) {
  ASSERT_TRUE(helpPageURL());
  const std::string& url = *helpPageURL();
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_TRUE(url.ends_with("/pages/brindlemoor-support"));
  EXPECT_EQ(unsupportedLogicVersions(), std::vector<std::string>{""});
}
