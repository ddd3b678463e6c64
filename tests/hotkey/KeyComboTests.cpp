/*
 * Checks how a key and its modifiers are held as a Carbon key code and mask, and how lists of
 * combos are gathered. The early tests convert modifier words to masks and back, then go on to a
 * combo's setters, glyph text and dictionary form. The later ones read combos out of state shared
 * by the process: the symbolic hot key table and the main menu. Their fixtures reset that state,
 * since a table, an injected error or a menu left behind could change what the next test sees.
 */
#include <gtest/gtest.h>

#include "hotkey/KeyCombo.h"
#include "hotkey/ModifierFlags.h"
#include "platform/appkit/Menu.h"
#include "platform/carbon/CallLog.h"
#include "platform/carbon/EventManager.h"
#include "platform/carbon/SymbolicHotKeys.h"

using HotKey::Key;
using HotKey::KeyCombo;
using HotKey::ModifierFlags;
namespace carbon = platform::carbon;
namespace appkit = platform::appkit;

constexpr uint64_t kCommand = ModifierFlags::command, kOption = ModifierFlags::option,
                   kControl = ModifierFlags::control, kShift = ModifierFlags::shift;

TEST(ModifierFlags, ConvertOnlyTheFourModifiersBothWays) {
  // Command is 0x100, shift 0x200, option 0x800 and control 0x1000, so all four add up to 0x1B00.
  // Caps lock and function add nothing to the mask.
  const std::pair<uint64_t, uint32_t> cases[] = {
      {kCommand | kShift, 0x300},
      {kControl | kOption, 0x1800},
      {ModifierFlags::capsLock | ModifierFlags::function, 0},
      {kCommand | kOption | kControl | kShift | ModifierFlags::capsLock, 0x1B00},
  };
  for (auto [flags, mask] : cases) EXPECT_EQ(ModifierFlags::carbonMask(flags), mask) << flags;
  EXPECT_EQ(ModifierFlags::fromCarbonMask(0x1200), kControl | kShift);
  // Bits outside the four are ignored rather than passed through, so even a mask with every bit
  // set yields just the four flags.
  EXPECT_EQ(ModifierFlags::fromCarbonMask(0x400), 0u);
  EXPECT_EQ(ModifierFlags::fromCarbonMask(0xFFFFFFFF), kCommand | kOption | kControl | kShift);
  // The counter's four bits pick each of the 16 subsets in turn: 5 gives command and control, mask
  // 0x1100, which must convert back to the same word.
  for (uint64_t flags = 0; flags < 16; ++flags) {
    uint64_t word = (flags & 1 ? kCommand : 0) | (flags & 2 ? kOption : 0) |
                    (flags & 4 ? kControl : 0) | (flags & 8 ? kShift : 0);
    EXPECT_EQ(ModifierFlags::fromCarbonMask(ModifierFlags::carbonMask(word)), word);
  }
}

TEST(ModifierFlags, DescriptionWritesGlyphsInFixedOrder) {
  EXPECT_EQ(ModifierFlags::description(kCommand | kShift | kOption | kControl),
            "\u2303\u2325\u21E7\u2318");
  EXPECT_EQ(ModifierFlags::description(kShift | kCommand), "\u21E7\u2318");
  EXPECT_EQ(ModifierFlags::description(ModifierFlags::capsLock), "");
}

TEST(KeyCombo, FieldsKeyAndModifiers) {
  KeyCombo combo(Key::c, kCommand | ModifierFlags::capsLock);
  EXPECT_EQ(combo, KeyCombo(8, 0x100));
  EXPECT_EQ(combo.key(), Key::c);
  EXPECT_EQ(combo.modifierFlags(), kCommand);

  // Setting replaces the old modifiers instead of adding to them: command is gone, function is
  // dropped, and 0x1000 + 0x200 remains.
  combo.setModifierFlags(kControl | kShift | ModifierFlags::function);
  EXPECT_EQ(combo.carbonModifiers, 0x1200u);
  combo.setKey(Key::upArrow);
  EXPECT_EQ(combo.carbonKeyCode, 126u);
  EXPECT_EQ(combo.description(), "\u2303\u21E7\u2191");

  // Clearing the key stores code 0, which is also the code of Key::a, so a cleared combo can't be
  // told from one on A.
  combo.setKey(std::nullopt);
  EXPECT_EQ(combo.carbonKeyCode, 0u);
  EXPECT_EQ(combo.key(), Key::a);

  // No key has code 200: key() is empty and the text shrinks to the modifier glyphs.
  EXPECT_EQ(KeyCombo(200, 0x100).description(), "\u2318");
  EXPECT_EQ(KeyCombo(200, 0x100).key(), std::nullopt);
  EXPECT_NE(KeyCombo(1, 0x100), KeyCombo(1, 0x200));
}

TEST(KeyCombo, DictionaryForm) {
  KeyCombo combo(126, 0x1200);
  KeyCombo::Dictionary dictionary = combo.asDictionary();
  // 4608 is 0x1200. The signed 64-bit values also let 0xFFFFFFFF make the round trip below without
  // turning negative.
  EXPECT_EQ(dictionary,
            (KeyCombo::Dictionary{{"keyCode", int64_t(126)}, {"modifiers", int64_t(4608)}}));
  EXPECT_EQ(KeyCombo::fromDictionary(dictionary), combo);
  EXPECT_EQ(KeyCombo::fromDictionary(KeyCombo(0xFFFFFFFF, 0).asDictionary()),
            KeyCombo(0xFFFFFFFF, 0));

  dictionary["other"] = std::string("ignored");
  EXPECT_EQ(KeyCombo::fromDictionary(dictionary), combo);

  // Each value replaces the key code while the modifiers stay valid, so the refusal comes from
  // that entry alone. Nothing is converted: 126.0 and true are refused although they could be read
  // as numbers, and 1 << 32 is one past the largest uint32_t.
  const std::pair<const char*, KeyCombo::Value> broken[] = {
      {"string", std::string("126")},  {"double", 126.0}, {"bool", true}, {"negative", int64_t(-1)},
      {"too large", int64_t(1) << 32},
  };
  for (const auto& [what, value] : broken) {
    KeyCombo::Dictionary bad = combo.asDictionary();
    bad["keyCode"] = value;
    EXPECT_EQ(KeyCombo::fromDictionary(bad), std::nullopt) << what;
  }
  EXPECT_EQ(KeyCombo::fromDictionary({{"keyCode", int64_t(1)}}), std::nullopt);
  EXPECT_EQ(KeyCombo::fromDictionary({}), std::nullopt);
}

TEST(KeyCombo, StandardShortcutsInOrder) {
  std::vector<std::string> texts;
  for (const auto& combo : KeyCombo::standardShortcutCombos()) texts.push_back(combo.description());
  const std::vector<std::string> expected = {
      "⌘,",  "⌘H",   "⌥⌘H", "⌘Q",  "⌘N",  "⌘O",   "⌘W",  "⌘S",  "⇧⌘S", "⌘R",  "⇧⌘P", "⌘P",
      "⌘Z",  "⇧⌘Z",  "⌘X",  "⌘C",  "⌘V",  "⌥⇧⌘V", "⌘A",  "⌘F",  "⌥⌘F", "⌘G",  "⇧⌘G", "⌘E",
      "⌘J",  "⇧⌘;",  "⌘;",  "⌘T",  "⌘B",  "⌘I",   "⌘U",  "⇧⌘=", "⌘-",  "⇧⌘C", "⌥⌘C", "⌥⌘V",
      "⇧⌘[", "⇧⌘\\", "⇧⌘]", "⌃⌘C", "⌃⌘V", "⌥⌘T",  "⌃⌘S", "⌃⌘F", "⌘M",  "⇧⌘/",
  };
  EXPECT_EQ(texts, expected);
  // Different keys can share a display text, so two entries are also compared by number. Index 17
  // is ⌥⇧⌘V: key 9 with 0x800 + 0x200 + 0x100 = 0xB00.
  EXPECT_EQ(KeyCombo::standardShortcutCombos().front(), KeyCombo(43, 0x100));
  EXPECT_EQ(KeyCombo::standardShortcutCombos()[17], KeyCombo(9, 0xB00));
}

// Resets on both sides of each test, because the tests here replace the hot key table, inject a
// failure and count calls.
class SystemCombos : public ::testing::Test {
 protected:
  void SetUp() override { carbon::EventManager::resetForTesting(); }
  void TearDown() override { carbon::EventManager::resetForTesting(); }
};

TEST_F(SystemCombos, EnabledEntriesWithNumbersOnly) {
  using carbon::SymbolicHotKeys;
  auto entry = SymbolicHotKeys::entry;
  // Both helpers take the entry by value, so each edit changes only the copy they return.
  auto with = [](carbon::SymbolicHotKey e, const char* key, carbon::PropertyValue v) {
    e[key] = std::move(v);
    return e;
  };
  auto without = [](carbon::SymbolicHotKey e, const char* key) {
    e.erase(key);
    return e;
  };
  // Numbers are read more loosely here than in fromDictionary: 1 counts as enabled, 53.0 becomes
  // key 53, and -1 wraps to 0xFFFFFFFF. A string in place of a number, a missing code or a missing
  // enabled flag drops the entry.
  SymbolicHotKeys::set(std::vector<carbon::SymbolicHotKey>{
      entry(49, 0x100, true),
      entry(50, 0x100, false),
      with(entry(51, 0x200, false), carbon::kHISymbolicHotKeyEnabled, int64_t(1)),
      with(entry(52, 0, true), carbon::kHISymbolicHotKeyEnabled, std::string("yes")),
      with(entry(0, 0x900, true), carbon::kHISymbolicHotKeyCode, 53.0),
      with(entry(54, 0, true), carbon::kHISymbolicHotKeyModifiers, std::string("0")),
      without(entry(55, 0, true), carbon::kHISymbolicHotKeyCode),
      without(entry(56, 0, true), carbon::kHISymbolicHotKeyEnabled),
      with(entry(57, 0, true), carbon::kHISymbolicHotKeyCode, int64_t(-1)),
  });
  EXPECT_EQ(KeyCombo::reservedSystemCombos(),
            (std::vector<KeyCombo>{{49, 0x100}, {51, 0x200}, {53, 0x900}, {0xFFFFFFFF, 0}}));
}

TEST_F(SystemCombos, DefaultTableOmitsDisabledShortcuts) {
  // No table is set, so this reads the one the reset leaves. Searching for single combos keeps the
  // test independent of the table's other entries.
  auto combos = KeyCombo::reservedSystemCombos();
  EXPECT_NE(std::find(combos.begin(), combos.end(), KeyCombo(49, 0x100)), combos.end());
  EXPECT_EQ(std::find(combos.begin(), combos.end(), KeyCombo(122, 0x1000)), combos.end());
}

TEST_F(SystemCombos, FailedOrEmptyQueryGivesNothing) {
  carbon::CallLog::inject(carbon::Call::copySymbolicHotKeys, carbon::paramErr);
  EXPECT_TRUE(KeyCombo::reservedSystemCombos().empty());
  carbon::SymbolicHotKeys::set(std::nullopt);
  EXPECT_TRUE(KeyCombo::reservedSystemCombos().empty());
  // One query per call: the failed one is counted too, and its empty result isn't reused for the
  // second.
  EXPECT_EQ(carbon::CallLog::count(carbon::Call::copySymbolicHotKeys), 2u);
}

class MenuCombos : public ::testing::Test {
 protected:
  void TearDown() override { appkit::setMainMenu(nullptr); }

  // The modifier mask is always set explicitly, with command as the default, so the expected
  // numbers don't rest on a menu item's initial mask.
  static std::shared_ptr<appkit::MenuItem> item(const char* key, uint64_t mask = kCommand) {
    auto menuItem = appkit::MenuItem::make("item", key);
    menuItem->setKeyEquivalentModifierMask(mask);
    return menuItem;
  }
};

TEST_F(MenuCombos, NoMainMenuGivesNothing) {
  EXPECT_TRUE(KeyCombo::menuShortcutCombos().empty());
}

TEST_F(MenuCombos, WalksItemsThenTheirSubmenusInOrder) {
  auto main = appkit::Menu::make("Main");
  auto appMenu = appkit::Menu::make("App");
  appMenu->addItem(item("h", kOption | kCommand));
  appMenu->addItem(item(""));
  appMenu->addItem(item("Q"));  // upper case: the same key, no shift bit
  auto nested = appkit::Menu::make("Nested");
  nested->addItem(item("\u2192", kControl));
  auto withSubmenu = item("e", kCommand | ModifierFlags::capsLock);
  withSubmenu->setSubmenu(nested);
  appMenu->addItem(withSubmenu);
  auto top = item("");
  top->setSubmenu(appMenu);
  main->addItem(top);
  main->addItem(item("+"));  // names no key
  main->addItem(item(","));
  appkit::setMainMenu(main);

  // An item's own combo comes first, then its submenu's, then the next sibling's: E (14), the
  // nested right arrow (124), then the comma (43). An item without a key equivalent adds no combo,
  // but its submenu is still walked, which is how the App menu is reached through `top`.
  EXPECT_EQ(
      KeyCombo::menuShortcutCombos(),
      (std::vector<KeyCombo>{{4, 0x900}, {12, 0x100}, {14, 0x100}, {124, 0x1000}, {43, 0x100}}));
}

TEST_F(MenuCombos, AMenuThatContainsItselfIsWalkedOnce) {
  auto main = appkit::Menu::make("Main");
  auto loop = item("w");
  loop->setSubmenu(main);
  main->addItem(loop);
  appkit::setMainMenu(main);
  // EXPECT rather than ASSERT, so that a mismatch still lets the next line run.
  EXPECT_EQ(KeyCombo::menuShortcutCombos(), (std::vector<KeyCombo>{{13, 0x100}}));
  loop->setSubmenu(nullptr);  // break the cycle so the menu can be freed
}
