// Recording key commands in the Preferences window as a user does it: click
// a key-command button, press keys, and look at the titles, the stored key
// commands and the hot keys.
#include "application/KeyCommandData.h"
#include "application/KeyCommandRecording.h"
#include "application/KeyUpFlag.h"
#include "application/PreferencesWindowController.h"
#include "hotkey/HotKey.h"
#include "platform/appkit/Button.h"
#include "platform/carbon/Modifiers.h"
#include "tests/windows/RunningApplicationFixture.h"

namespace Brindlemoor::testing {
namespace {

namespace appkit = platform::appkit;
namespace flag = platform::carbon::eventFlag;
using platform::carbon::Keyboard;
using enum ActionTarget;

// These are virtual key codes, which name keys by their position on the keyboard and not by the
// character they produce.
constexpr uint16_t keyG = 5;
constexpr uint16_t keyF5 = 96;
constexpr uint16_t keyUpArrow = 126;
constexpr uint16_t keyDownArrow = 125;
constexpr uint16_t keyReturn = 36;
constexpr uint16_t keyEscape = 53;
constexpr uint16_t keyDelete = 51;

// Each test starts with the application launched and its Preferences window open. The usual path
// is record(), which clicks a button and types a key, followed by checks on the button, the
// action's hot key and the stored data, all looked up by target.
class KeyCommandRecordingTest : public RunningApplicationFixture {
 protected:
  // The base class goes first, because launch() needs the settings store and the interface
  // resources it sets up. A fatal failure here keeps the test body from running, so tests may use
  // the preferences without checking for null.
  void SetUp() override {
    RunningApplicationFixture::SetUp();
    launch();
    chooseFromStatusMenu("Preferences...");
    preferences = statusController()->preferencesWindowController();
    ASSERT_NE(preferences, nullptr);
  }
  ActionPtr action(ActionTarget target) const { return lookupAction(target, delegate->actions()); }
  // Gives null for a target that has no entry in keyCommandButtons(), even if the window has a
  // button for it.
  std::shared_ptr<appkit::Button> button(ActionTarget target) const {
    for (const auto& entry : preferences->keyCommandButtons()) {
      if (entry.action->target() == target) return entry.button;
    }
    return nullptr;
  }
  // The key command stored for `target`, decoded.
  std::optional<KeyCommandData> stored(ActionTarget target) const {
    auto data = defaults()->dataForKey(action(target)->defaultsKey());
    // Nothing stored is different from a cleared key command, which is stored as an empty one and
    // does decode to a value.
    if (!data) return std::nullopt;
    return KeyCommandData::decodeJSON(std::span<const uint8_t>(*data));
  }
  // The drain lets the window handle the key before the test looks at the result.
  static void press(uint16_t keyCode, uint64_t flags = 0) {
    Keyboard::type(keyCode, flags);
    platform::dispatch::drainMainQueue();
  }
  // Clicks the button of `target` and presses the key.
  void record(ActionTarget target, uint16_t keyCode, uint64_t flags = 0) {
    // A failed assertion leaves this helper only; the calling test carries on.
    ASSERT_TRUE(button(target)->performClick());
    press(keyCode, flags);
  }
  // The key-down events that went past the window to the application.
  static std::vector<appkit::Event> keyDownsPassedOn() {
    std::vector<appkit::Event> keyDowns;
    for (const auto& delivered : appkit::deliveredEvents()) {
      // Key releases are delivered too and would upset the counts, so they are left out.
      if (delivered.event.type == appkit::EventType::keyDown) keyDowns.push_back(delivered.event);
    }
    return keyDowns;
  }

  std::shared_ptr<PreferencesWindowController> preferences;
};

TEST_F(KeyCommandRecordingTest, ClickingAButtonLeavesOnlyItEnabledUntilAKeyIsPressed) {
  auto recording = button(fadeOutIncrease);
  recording->performClick();
  EXPECT_EQ(recording->state(), appkit::stateOn);
  for (const auto& entry : preferences->keyCommandButtons()) {
    // Holds in both directions: the recording button must be enabled and each other one disabled.
    EXPECT_EQ(entry.button->isEnabled(), entry.button == recording) << name(entry.action->target());
  }
  EXPECT_FALSE(preferences->fadeInLengthTextField.lock()->isEnabled());
  EXPECT_FALSE(preferences->fadeOutLengthTextField.lock()->isEnabled());
  EXPECT_FALSE(preferences->ccNumberTextField.lock()->isEnabled());
  EXPECT_FALSE(preferences->midiPortsButton.lock()->isEnabled());

  // Clicking it again ends the recording without storing anything.
  const auto before = stored(fadeOutIncrease);
  recording->performClick();
  EXPECT_EQ(recording->state(), appkit::stateOff);
  for (const auto& entry : preferences->keyCommandButtons()) EXPECT_TRUE(entry.button->isEnabled());
  EXPECT_TRUE(preferences->midiPortsButton.lock()->isEnabled());
  EXPECT_EQ(stored(fadeOutIncrease), before);
}

TEST_F(KeyCommandRecordingTest, APressedKeyCommandIsStoredShownAndMadeAPausedHotKey) {
  // Holding the old hot key keeps its address in use, so the later comparison cannot mistake a new
  // object for it.
  auto old = action(fadeOutIncrease)->hotKey();
  record(fadeOutIncrease, keyG, flag::command | flag::shift);

  EXPECT_EQ(button(fadeOutIncrease)->title(), "⌘⇧G");
  EXPECT_EQ(button(fadeOutIncrease)->state(), appkit::stateOff);
  EXPECT_TRUE(preferences->fadeInLengthTextField.lock()->isEnabled());
  auto command = stored(fadeOutIncrease);
  ASSERT_TRUE(command);
  // 0x300 is Carbon's command bit 0x100 plus its shift bit 0x200, the form in which a hot key is
  // registered.
  EXPECT_EQ(*command, KeyCommandData(false, false, true, true, false, false, 0x300, "G", keyG));
  // The defaults key is spelled out here, so renaming it, which would lose users' stored key
  // commands, makes the test fail.
  EXPECT_EQ(defaults()->dataForKey("fadeOutIncreaseKeyCommand"), command->encodeJSON());

  auto hotKey = action(fadeOutIncrease)->hotKey();
  ASSERT_NE(hotKey, nullptr);
  EXPECT_NE(hotKey, old);
  EXPECT_EQ(hotKey->keyCombo(), (HotKey::KeyCombo{keyG, 0x300}));
  EXPECT_TRUE(hotKey->isPaused());
  EXPECT_EQ(action(fadeOutIncrease)->description(), "⌘⇧G");
  EXPECT_TRUE(keyDownsPassedOn().empty()) << "the key press was consumed";
}

TEST_F(KeyCommandRecordingTest, AKeyCommandNeedsCommandOptionControlOrAFunctionKey) {
  // Shift and caps lock do not count as modifiers, alone or together. Function keys, arrows and
  // Return need none.
  struct Case {
    uint16_t keyCode;
    uint64_t flags;
    bool accepted;
    std::string title;
  } cases[] = {
      {keyG, 0, false, ""},
      {keyG, flag::shift, false, ""},
      {keyG, flag::capsLock | flag::shift, false, ""},
      {keyG, flag::option, true, "⌥G"},
      {keyG, flag::control, true, "⌃G"},
      {keyF5, 0, true, "F5"},
      {keyUpArrow, 0, true, "↑"},
      {keyReturn, 0, true, "↩"},
  };
  for (const auto& c : cases) {
    // Refusal sheets pile up on the window from row to row, so the count is compared with the one
    // before the key press.
    const size_t sheetsBefore = preferences->window()->sheets().size();
    // Hot key, stored data and title are all cleared, or a key command accepted in an earlier row
    // would pass for the result of this one.
    action(fadeTypeX)->setHotKey(nullptr);
    defaults()->removeObjectForKey(action(fadeTypeX)->defaultsKey());
    button(fadeTypeX)->setTitle("");
    record(fadeTypeX, c.keyCode, c.flags);

    EXPECT_EQ(button(fadeTypeX)->title(), c.title) << c.keyCode;
    EXPECT_EQ(action(fadeTypeX)->hotKey() != nullptr, c.accepted) << c.keyCode;
    EXPECT_EQ(stored(fadeTypeX).has_value(), c.accepted) << c.keyCode;
    const auto& sheets = preferences->window()->sheets();
    // Fatal, because the refused case goes on to read the last sheet.
    ASSERT_EQ(sheets.size(), sheetsBefore + (c.accepted ? 0 : 1)) << c.keyCode;
    if (!c.accepted) {
      EXPECT_EQ(sheets.back().alert.messageText, "Brindlemoor");
      EXPECT_EQ(sheets.back().alert.informativeText,
                "Please assign a key in combination with command (⌘), option (⌥), or control "
                "(ctrl).");
    }
    EXPECT_EQ(button(fadeTypeX)->state(), appkit::stateOff);
    // Any other button would do: all but the recording one are disabled until the recording ends,
    // and a refusal ends it too.
    EXPECT_TRUE(button(gainUp)->isEnabled()) << "the controls are enabled again";
    platform::dispatch::drainMainQueue();
  }
}

TEST_F(KeyCommandRecordingTest, TheKeyCommandAButtonAlreadyHasChangesNothing) {
  auto hotKey = action(gainDown)->hotKey();
  // The whole settings domain is compared, so a write to any key shows up, not just one to
  // gainDown's.
  const auto before = defaults()->persistentDomain();
  // ⌥⇧↓ is gainDown's key command; caps lock shows as ⇪ but registers the same hot key.
  record(gainDown, keyDownArrow, flag::option | flag::shift);
  // With caps lock the text would be ⌥⇧⇪↓, so comparing titles would find a difference. The hot
  // key is the same, and the title keeps its old form.
  record(gainDown, keyDownArrow, flag::option | flag::shift | flag::capsLock);
  // The same object, not an equal one: the hot key has not been rebuilt.
  EXPECT_EQ(action(gainDown)->hotKey(), hotKey);
  EXPECT_EQ(button(gainDown)->title(), "⌥⇧↓");
  EXPECT_EQ(defaults()->persistentDomain(), before);
}

TEST_F(KeyCommandRecordingTest, AKeyCommandIsTakenAwayFromTheButtonThatHadIt) {
  // gainDown's ⌥⇧↓, pressed with caps lock on: a different text, the same hot key.
  record(gainUp, keyDownArrow, flag::option | flag::shift | flag::capsLock);
  EXPECT_EQ(button(gainDown)->title(), "");
  EXPECT_EQ(action(gainDown)->hotKey(), nullptr);
  // The loser's entry is overwritten with the empty key command and not removed, so a lookup still
  // finds a value.
  EXPECT_EQ(stored(gainDown), KeyCommandData::empty());
  EXPECT_EQ(button(gainUp)->title(), "⌥⇧⇪↓");
  // 0xA00 is option 0x800 plus shift 0x200. Caps lock, 0x400 in Carbon, appears in the title but
  // is left out of the hot key.
  EXPECT_EQ(action(gainUp)->hotKey()->keyCombo(), (HotKey::KeyCombo{keyDownArrow, 0xA00}));
}

TEST_F(KeyCommandRecordingTest, EscapeCancelsAndDeleteClearsTheKeyCommand) {
  auto hotKey = action(gainReset)->hotKey();
  const std::string title = button(gainReset)->title();
  // Escape has no modifier either, but it ends the recording before the rules for key commands
  // apply, and leaves title and hot key as they were.
  record(gainReset, keyEscape);
  EXPECT_EQ(button(gainReset)->state(), appkit::stateOff);
  EXPECT_EQ(button(gainReset)->title(), title);
  EXPECT_EQ(action(gainReset)->hotKey(), hotKey);

  record(gainReset, keyDelete);
  EXPECT_EQ(button(gainReset)->title(), "");
  EXPECT_EQ(action(gainReset)->hotKey(), nullptr);
  const auto cleared = stored(gainReset);
  ASSERT_TRUE(cleared);
  // A key code of -1 marks a key command without a key; 0 could not, since it is the code of a
  // real key.
  EXPECT_EQ(cleared->keyCode, -1);
  EXPECT_EQ(cleared->characters, "");
  EXPECT_TRUE(keyDownsPassedOn().empty());
}

TEST_F(KeyCommandRecordingTest, KeysPassOnWhileNothingRecordsOrAnotherWindowIsKey) {
  press(keyG, flag::command);
  ASSERT_EQ(keyDownsPassedOn().size(), 1u);

  button(gainUp)->performClick();
  // Taking the window off the screen leaves the button recording, but the window is no longer the
  // key window and must not catch the key.
  preferences->window()->orderOut(nullptr);
  press(keyG, flag::command);
  // Deliveries add up over the test: one from the first press and one from this.
  EXPECT_EQ(keyDownsPassedOn().size(), 2u);
  EXPECT_EQ(button(gainUp)->state(), appkit::stateOn) << "still waiting for a key";
}

TEST_F(KeyCommandRecordingTest, ARecordedHotKeyEndsAHeldActionOnReleaseLikeThoseMadeAtStartUp) {
  record(fadeTypeEqP, keyF5);
  auto hotKey = action(fadeTypeEqP)->hotKey();
  ASSERT_NE(hotKey, nullptr);
  // Hot keys recorded in the Preferences window start out paused, and a paused one would ignore
  // the key.
  hotKey->setIsPaused(false);
  // Set beforehand so that the press has something to clear; otherwise the check after it could
  // pass with no handler at all.
  setKeyUp(true);
  // Press and release are sent separately, because typing the key would do both before the flag
  // could be read in between.
  Keyboard::press(keyF5);
  platform::dispatch::drainMainQueue();
  EXPECT_FALSE(keyUp()) << "the press cleared the flag";
  Keyboard::release(keyF5);
  platform::dispatch::drainMainQueue();
  EXPECT_TRUE(keyUp()) << "the release set it";
}

// Needs no running application: an event is turned into a key command and judged for a target,
// with no window or settings involved.
TEST(KeyCommandRefusal, ToggleFirstTrackTakesAFunctionKeyWithoutModifiersOnly) {
  const std::string_view general =
      "Please assign a key in combination with command (⌘), option (⌥), or control (ctrl).";
  const std::string_view functionKeyOnly =
      "Please assign a function key to Toggle First Track (F1-F19).";
  struct Case {
    uint16_t keyCode;
    uint64_t flags;
    ActionTarget target;
    // No value means the key command is accepted; otherwise this is the text shown to the user.
    std::optional<std::string_view> refusal;
  } cases[] = {
      {keyF5, 0, toggleFirstTrack, std::nullopt},
      {keyF5, flag::shift, toggleFirstTrack, functionKeyOnly},
      {keyF5, flag::command, toggleFirstTrack, functionKeyOnly},
      {keyG, flag::command, toggleFirstTrack, functionKeyOnly},
      {keyReturn, 0, toggleFirstTrack, functionKeyOnly},  // no function flag
      {keyF5, flag::shift, gainUp, std::nullopt},
      {keyG, flag::shift | flag::capsLock, gainUp, general},
  };
  for (const auto& c : cases) {
    const auto command = keyCommandFromEvent(appkit::eventForKey(c.keyCode, c.flags, true, false));
    // The target decides: Shift-F5 is refused for toggleFirstTrack with the function-key text but
    // accepted for gainUp.
    EXPECT_EQ(keyCommandRefusal(command, c.target), c.refusal) << c.keyCode << " " << c.flags;
  }
}

}  // namespace
}  // namespace Brindlemoor::testing
