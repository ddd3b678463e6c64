// The Preferences window as a user works it: what it shows when it opens,
// the step fields, the MIDI input pop-up and the login check box.
#include "VoradEri/MIDI/MIDI.h"
#include "application/PreferencesWindowController.h"
#include "hotkey/HotKey.h"
#include "platform/appkit/Button.h"
#include "platform/coremidi/SimulatedDevice.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"
#include "tests/windows/RunningApplicationFixture.h"

namespace Brindlemoor::testing {
namespace {

namespace appkit = platform::appkit;
using platform::coremidi::SimulatedDevice;
using enum ActionTarget;

// Launching is left to each test, because many must first plug in devices or store settings for
// the application to find at start-up. After launch(), they open the window through the status
// menu, work its controls, and compare the actions, the settings and the open MIDI inputs.
class PreferencesWindowTest : public RunningApplicationFixture {
 protected:
  // Needs launch() first, since both the menu and the status controller come with the delegate.
  std::shared_ptr<PreferencesWindowController> openPreferences() {
    chooseFromStatusMenu("Preferences...");
    return statusController()->preferencesWindowController();
  }
  ActionPtr action(ActionTarget target) const { return lookupAction(target, delegate->actions()); }
  // Finds a control by its identifier in the window's view tree. The result is null if there is no
  // such view or if it is of another type than T.
  template <typename T>
  static std::shared_ptr<T> control(const std::shared_ptr<PreferencesWindowController>& controller,
                                    std::string_view identifier) {
    return std::dynamic_pointer_cast<T>(
        controller->window()->contentView()->viewWithIdentifier(identifier));
  }
  // The names of the MIDI sources whose inputs are open.
  std::vector<std::string> openInputs() const {
    std::vector<std::string> names;
    for (const auto& [uid, port] : delegate->midi()->inputPorts()) {
      // A port whose source has no known name still counts, as a question mark, so an unexpected
      // open input cannot slip through.
      names.push_back(delegate->midi()->inputName(uid).value_or("?"));
    }
    // Sorted by name, so the comparisons do not depend on the order of the ports.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PreferencesWindowTest, OpensWithTheKeyCommandsOfTheNineteenMappedActionsAndPausesThem) {
  launch();
  // A hot key left unpaused would catch its combination before the window.
  action(gainUp)->hotKey()->setIsPaused(false);
  auto preferences = openPreferences();
  ASSERT_EQ(preferences->keyCommandButtons().size(), 19u);
  std::vector<ActionTarget> mapped;
  for (const auto& entry : preferences->keyCommandButtons()) {
    mapped.push_back(entry.action->target());
    // The tag carries the target's raw value, which ties a button to its action.
    EXPECT_EQ(entry.button->tag(), rawValue(entry.action->target()));
    EXPECT_EQ(entry.button->title(), entry.action->description());
    // Some actions have no key command by default, fadeTypeX for one, and so have no hot key to
    // pause.
    if (auto hotKey = entry.action->hotKey()) {
      EXPECT_TRUE(hotKey->isPaused());
    }
  }
  // Order counts as well as content in this comparison.
  EXPECT_EQ(mapped, (std::vector<ActionTarget>{
                        gainUp, gainDown, gainUpSmall, gainDownSmall, gainReset, fadeInIncrease,
                        fadeInDecrease, fadeOutIncrease, fadeOutDecrease, fadeInAndOutIncrease,
                        fadeInAndOutDecrease, fadeInAndOutDelete, fadeInAndOutCurveIncrease,
                        fadeInAndOutCurveDecrease, fadeInAndOutCurveReset, fadeTypeOut, fadeTypeX,
                        fadeTypeEqP, fadeTypeXS}));
  EXPECT_EQ(preferences->gainDownButton.lock()->title(), "⌥⇧↓");
  EXPECT_EQ(preferences->fadeTypeXButton.lock()->title(), "") << "no key command by default";
  // Pointers to the outlets, so one loop can cover the buttons that are missing from
  // keyCommandButtons(). Their titles stay empty.
  for (auto unmapped : {&PreferencesWindowController::fadeInDeleteButton,
                        &PreferencesWindowController::toggleFirstTrackButton,
                        &PreferencesWindowController::gainSliderButton}) {
    EXPECT_EQ(((*preferences).*unmapped).lock()->title(), "");
  }
}

TEST_F(PreferencesWindowTest, StepFieldsChangeTheActionsAndStoreTheirSettings) {
  launch();
  auto preferences = openPreferences();
  auto gainField = control<appkit::TextField>(preferences, "gainAmountTextField");
  auto smallField = control<appkit::TextField>(preferences, "gainSmallAmountTextField");
  auto fadeInField = preferences->fadeInLengthTextField.lock();
  auto fadeOutField = preferences->fadeOutLengthTextField.lock();
  // One check for all four, before any is used: two come from a lookup by identifier and two from
  // weak outlets.
  ASSERT_TRUE(gainField && smallField && fadeInField && fadeOutField);
  EXPECT_EQ(fadeInField->stringValue(), "50") << "the fields show the settings";

  EXPECT_TRUE(gainField->enterText("75"));
  EXPECT_EQ(action(gainUp)->value_1(), 75);
  // One field serves both directions: the decreasing action gets the same amount with its sign
  // turned.
  EXPECT_EQ(action(gainDown)->value_1(), -75);
  EXPECT_EQ(defaults()->doubleForKey(gainAmount), 75) << "the field is bound to its setting";

  // Only the leading number is read, so a unit typed after it does no harm.
  smallField->enterText("0.5 dB");
  EXPECT_EQ(action(gainUpSmall)->value_1(), 0.5);
  EXPECT_EQ(action(gainDownSmall)->value_1(), -0.5);

  fadeOutField->enterText("120");
  EXPECT_EQ(action(fadeOutIncrease)->value_1(), 120);
  EXPECT_EQ(action(fadeOutDecrease)->value_1(), -120);
  // The combined fade actions hold two steps, the fade-in in value_1 and the fade-out in value_2,
  // so this field may change only the second.
  EXPECT_EQ(action(fadeInAndOutIncrease)->value_2(), 120);
  EXPECT_EQ(action(fadeInAndOutDecrease)->value_2(), -120);
  EXPECT_EQ(action(fadeInAndOutIncrease)->value_1(), 50) << "the fade-in step stays";

  fadeInField->enterText("none");  // reads as 0
  for (auto target : {fadeInIncrease, fadeInDecrease, fadeInAndOutIncrease, fadeInAndOutDecrease}) {
    // A decreasing action may hold -0 here, which compares equal to 0.
    EXPECT_EQ(action(target)->value_1(), 0) << name(target);
  }
  EXPECT_EQ(defaults()->doubleForKey(fadeInLength), 0);
  EXPECT_EQ(defaults()->doubleForKey(fadeOutLength), 120);
  EXPECT_EQ(defaults()->doubleForKey(gainSmallAmount), 0.5);
  // Too large for a double, it would read as infinity. It ends up as 0 in both the setting and the
  // action, in place of the 120 entered before.
  fadeOutField->enterText("1e999");  // no number a setting can hold
  EXPECT_EQ(defaults()->doubleForKey(fadeOutLength), 0);
  EXPECT_EQ(action(fadeOutIncrease)->value_1(), 0);
}

TEST_F(PreferencesWindowTest, TheSettingsEnteredAreThereAfterARestart) {
  // Plugged in before launch(), so the sources are there when the application looks for its stored
  // input.
  SimulatedDevice::plugIn("Keys");
  SimulatedDevice::plugIn("Pads");
  launch();
  auto preferences = openPreferences();
  preferences->midiPortsButton.lock()->chooseItemWithTitle("Pads");
  preferences->ccNumberTextField.lock()->enterText("21");
  control<appkit::TextField>(preferences, "gainAmountTextField")->enterText("2.5");
  preferences->fadeInLengthTextField.lock()->enterText("80");

  // The next start: a new delegate on the same settings.
  platform::dispatch::drainMainQueue();
  // From here to the next launch() this follows part of TearDown, but leaves out the settings, the
  // main bundle and the MIDI server. Those are what outlasts a real restart; clearing the settings
  // here would defeat the test.
  delegate.reset();
  appkit::Application::shared().reset();
  appkit::StatusBar::system().reset();
  appkit::Window::resetWindowList();
  appkit::resetEventMonitors();
  HotKey::HotKeysController::resetForTesting();
  launch();
  EXPECT_EQ(openInputs(), std::vector<std::string>{"Pads"}) << "opened at start-up";
  EXPECT_EQ(action(gainUp)->value_1(), 2.5);
  // The step is entered once as 80, and the decreasing action derives -80 from the stored value at
  // start-up.
  EXPECT_EQ(action(fadeInAndOutDecrease)->value_1(), -80);
  EXPECT_EQ(defaults()->integerForKey(midiCCNr), 21);
  // The number was typed as text but has to be stored as an integer, not as a string or a
  // fraction.
  EXPECT_TRUE(defaults()->objectForKey(midiCCNr)->isInteger());
  auto again = openPreferences();
  EXPECT_EQ(again->ccNumberTextField.lock()->stringValue(), "21");
  EXPECT_EQ(control<appkit::TextField>(again, "gainAmountTextField")->stringValue(), "2.5");
  EXPECT_EQ(again->midiPortsButton.lock()->titleOfSelectedItem(), "Pads");
}

TEST_F(PreferencesWindowTest, TheMidiPopUpListsTheInputsAndOpensOnlyTheOneChosen) {
  SimulatedDevice::plugIn("Keys");
  SimulatedDevice::plugIn("Pads");
  // Stored before launch(), because the input is opened during start-up.
  defaults()->setObject("Pads", midiInputPort);
  launch();
  EXPECT_EQ(openInputs(), std::vector<std::string>{"Pads"}) << "opened at start-up";
  auto preferences = openPreferences();
  auto popUp = preferences->midiPortsButton.lock();
  // The dash comes first and stands for no input; the devices follow it.
  EXPECT_EQ(popUp->itemTitles(), (std::vector<std::string>{"-", "Keys", "Pads"}));
  EXPECT_EQ(popUp->titleOfSelectedItem(), "Pads");

  EXPECT_TRUE(popUp->chooseItemWithTitle("Keys"));
  EXPECT_EQ(openInputs(), std::vector<std::string>{"Keys"});
  EXPECT_EQ(defaults()->stringForKey(midiInputPort), "Keys") << "the choice is stored";
  // Choosing the dash closes the open input without opening another.
  popUp->chooseItemWithTitle("-");
  EXPECT_TRUE(openInputs().empty());
}

// Switching while the old device is unplugged: it must not come back open
// beside the new one (both would drive the gain).
TEST_F(PreferencesWindowTest, SwitchingInputsClosesTheOldOneEvenWhileItIsUnplugged) {
  SimulatedDevice::plugIn("Keys");
  // The device is kept at hand so it can be unplugged and plugged back in later.
  auto pads = SimulatedDevice::plugIn("Pads");
  defaults()->setObject("Pads", midiInputPort);
  launch();
  ASSERT_EQ(openInputs(), std::vector<std::string>{"Pads"});
  pads->unplug();
  auto popUp = openPreferences()->midiPortsButton.lock();
  EXPECT_TRUE(popUp->chooseItemWithTitle("Keys"));
  pads->plugBackIn();
  // The MIDI server is flushed first and the main queue drained after it, so that work the
  // returning device sets off on the main thread is done before the inputs are checked.
  platform::coremidi::testing::flush();
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(openInputs(), std::vector<std::string>{"Keys"});
}

// A device's name is any bytes; the settings hold UTF-8. Choosing such a
// device stores it, shows it and opens it, now and at the next start.
TEST_F(PreferencesWindowTest, ADeviceWhoseNameIsNotUTF8IsStoredShownAndOpened) {
  const std::string raw = "Keys \xFF\xC3";
  // Neither byte is valid here: 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence
  // that does not follow. Each becomes one replacement character, which makes two.
  const std::string stored = "Keys \uFFFD\uFFFD";
  SimulatedDevice::plugIn(raw);
  SimulatedDevice::plugIn("Pads");
  // Settings kept in a file, whose JSON form holds UTF-8 only.
  const auto file = useSettingsFile();
  // As an earlier run stored it.
  defaults()->setObject(stored, midiInputPort);
  launch();
  // The stored text is not the device's name byte for byte, so the match has to be made on the
  // repaired form of the name.
  EXPECT_EQ(openInputs(), std::vector<std::string>{raw});
  auto popUp = openPreferences()->midiPortsButton.lock();
  EXPECT_EQ(popUp->titleOfSelectedItem(), raw);

  // Another device is chosen first, so that going back to this one is a real change and writes the
  // setting anew.
  EXPECT_TRUE(popUp->chooseItemWithTitle("Pads"));
  // A JSON writer that insists on UTF-8 can throw on the raw bytes, so the name has to be repaired
  // before it is stored.
  EXPECT_NO_THROW(EXPECT_TRUE(popUp->chooseItemWithTitle(raw)));
  EXPECT_EQ(defaults()->stringForKey(midiInputPort), stored);
  EXPECT_EQ(openInputs(), std::vector<std::string>{raw});
  // A name that matches nothing gives no value, even though it is the beginning of a device's
  // name.
  EXPECT_EQ(midiInputNamed({"Pads", raw}, "Keys"), std::nullopt);
  // A second store reads the same file, which shows that the name reached the disk and not just
  // the memory of the first.
  EXPECT_EQ(platform::foundation::UserDefaults(file).stringForKey(midiInputPort), stored);
}

// Two devices whose names differ only in bytes that are not UTF-8 are
// stored alike: which one was chosen is not known, and the log says so.
TEST_F(PreferencesWindowTest, AStoredNameThatMatchesSeveralDevicesIsLogged) {
  // 0xFF and 0xFE are each replaced by the same character, so both names are stored as the same
  // text.
  SimulatedDevice::plugIn("Keys \xFF");
  SimulatedDevice::plugIn("Keys \xFE");
  defaults()->setObject("Keys \uFFFD", midiInputPort);
  // Capturing starts before launch(), since the stored name is matched during start-up.
  platform::log::LogCapture log;
  launch();
  // The ambiguity does not leave the user without an input: one of the two is opened, but not
  // both.
  EXPECT_EQ(openInputs().size(), 1u);
  // The message writes the raw bytes as escapes, because in repaired form the two names would look
  // the same.
  EXPECT_THAT(log.messages(platform::log::Channel::nslog),
              ::testing::Contains(::testing::HasSubstr(
                  "MIDI input \"Keys \uFFFD\" matches 2 devices (\"Keys \\xFF\", \"Keys \\xFE\")")));
  // An exact name is no ambiguity.
  log.clear();
  // Once repaired, the second name would match as well, but a name that is equal byte for byte
  // wins and nothing is logged.
  EXPECT_EQ(midiInputNamed({"Keys \uFFFD", "Keys \xFF"}, "Keys \uFFFD"), "Keys \uFFFD");
  EXPECT_TRUE(log.messages(platform::log::Channel::nslog).empty());
}

TEST_F(PreferencesWindowTest, TheMidiPopUpShowsTheDashForAnInputThatIsGone) {
  SimulatedDevice::plugIn("Keys");
  // No device of this name is plugged in, so the pop-up has no such item to select.
  defaults()->setObject("Gone", midiInputPort);
  launch();
  EXPECT_EQ(openPreferences()->midiPortsButton.lock()->titleOfSelectedItem(), "-");
}

TEST_F(PreferencesWindowTest, ANamelessSourceIsNotOfferedAndTheEmptyDefaultChoosesNothing) {
  SimulatedDevice::plugIn("Keys");
  platform::coremidi::DeviceDescription nameless;
  nameless.name = "";
  SimulatedDevice::plugIn(nameless);
  launch();
  EXPECT_TRUE(openInputs().empty()) << "the empty name would open every source";
  auto popUp = openPreferences()->midiPortsButton.lock();
  // The source without a name gets no line in the list, where it could not be told from a blank.
  EXPECT_EQ(popUp->itemTitles(), (std::vector<std::string>{"-", "Keys"}));
  EXPECT_EQ(popUp->titleOfSelectedItem(), "-");
}

TEST_F(PreferencesWindowTest, TheLoginCheckBoxAddsOrRemovesTheLoginItem) {
  launch();
  auto checkBox = control<appkit::Button>(openPreferences(), "enableAtLoginCheckBox");
  ASSERT_NE(checkBox, nullptr);
  EXPECT_EQ(checkBox->state(), appkit::stateOff) << "it shows the setting";
  // Created after launch(), so the messages it holds come from the clicks and not from start-up.
  platform::log::LogCapture log;
  checkBox->performClick();  // on
  checkBox->performClick();  // off
  EXPECT_TRUE(log.contains("Remove from login items"));
  // The stored object is compared, because boolForKey would also answer false if nothing had been
  // stored.
  EXPECT_EQ(defaults()->objectForKey(enableAtLogin), platform::foundation::DefaultsValue(false))
      << "the switch is stored";
  checkBox->performClick();  // on again
  EXPECT_TRUE(defaults()->boolForKey(enableAtLogin));
}

TEST_F(PreferencesWindowTest, WithoutTheAppDelegateThePreferencesWindowStopsTheProgram) {
  // launch() is left out on purpose, so the shared application has no delegate when the controller
  // looks for it. The fatal error then arrives as an exception that the test can expect.
  platform::ThrowingFatalErrors fatal;
  EXPECT_THROW(std::make_shared<PreferencesWindowController>(), platform::FatalErrorException);
}

}  // namespace
}  // namespace Brindlemoor::testing
