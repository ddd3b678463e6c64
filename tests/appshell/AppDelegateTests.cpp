#include <gtest/gtest.h>

#include <algorithm>

#include "application/AppConstants.h"
#include "application/KeyCommandData.h"
#include "application/StatusBarItemController.h"
#include "application/System.h"
#include "application/VersionCheck.h"
#include "hotkey/HotKey.h"
#include "platform/appkit/InterfaceResources.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/ax/Store.h"
#include "platform/coremidi/SimulatedDevice.h"
#include "sim/LoginItems.h"
#include "tests/appshell/ShellWorld.h"

using namespace Brindlemoor;
using namespace shelltest;
using platform::log::Channel;

namespace {

// How many actions hold a hot key, and how many of those are paused.
struct HotKeyCount {
  int total = 0;
  int paused = 0;
};
HotKeyCount countHotKeys(const ActionTable& actions) {
  HotKeyCount count;
  for (const auto& [target, action] : actions) {
    if (auto hotKey = action->hotKey()) {
      ++count.total;
      count.paused += hotKey->isPaused() ? 1 : 0;
    }
  }
  return count;
}

std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

using StartUpTest = ShellWorld;

TEST_F(StartUpTest, RunsItsStepsInOrder) {
  defaults()->setObject(true, "showAboutScreen");
  defaults()->setObject("Fader", "midiInputPort");
  auto fader = platform::coremidi::SimulatedDevice::plugIn("Fader");
  const auto agent =
      files().userLibraryDirectory() + "/LaunchAgents/com.marrowfield.brindlemoor.user.agent.plist";
  ASSERT_TRUE(files().createFileAtPath(agent, "<plist/>"));
  launchLogic();

  // What stands when the About window is made.
  bool statusItemExisted = false;
  bool midiInputWasOpen = true;
  platform::appkit::registerWindowResource("AboutWindowController", [&](const auto& owner) {
    statusItemExisted = platform::appkit::StatusBar::system().items().size() == 1;
    midiInputWasOpen = !delegate->midi()->inputPorts().empty();
    auto window = platform::appkit::Window::make({{0, 0}, {300, 200}});
    auto versionLabel = std::make_shared<platform::appkit::TextField>();
    window->contentView()->addSubview(versionLabel);
    owner->setOutlet("versionLabel", versionLabel);
    return window;
  });

  platform::ax::store().setProcessTrusted(false);
  delegate = AppDelegate::create();
  platform::appkit::Application::shared().setDelegate(delegate);
  EXPECT_EQ(delegate->system(), nullptr);
  EXPECT_TRUE(delegate->actions().empty());
  EXPECT_EQ(delegate->midiReceivedStart(), 0);
  delegate->applicationDidFinishLaunching();

  EXPECT_EQ(platform::ax::store().trustPromptCount(), 1);
  EXPECT_EQ(defaults()->doubleForKey("gainAmount"), 3.0) << "defaults registered";
  EXPECT_EQ(delegate->actions().size(), 28u);
  ASSERT_NE(delegate->statusBarItemController(), nullptr);
  EXPECT_EQ(delegate->statusBarItemController()->system(), delegate->system());
  EXPECT_EQ(delegate->system()->statusBarItemController(), delegate->statusBarItemController());
  EXPECT_EQ(sim::LoginItems::list()->size(), 1u);
  EXPECT_TRUE(statusItemExisted);
  EXPECT_FALSE(midiInputWasOpen);
  EXPECT_TRUE(delegate->midi()->inputPorts().empty()) << "the MIDI input opens on the next turn";
  EXPECT_TRUE(platform::appkit::RunningApplication::currentApplication()->isActive())
      << "the About window brought this application forward";

  platform::dispatch::drainMainQueue();
  EXPECT_EQ(delegate->midi()->inputPorts().size(), 1u);
  // The version check answers on a later turn, once its fetch is back.
  ASSERT_TRUE(platform::dispatch::runMainUntil([] { return versionChecksUnderWay() == 0; }, 60));
  EXPECT_EQ(platform::foundation::requestedURLs().size(), 1u) << "one version check";
  EXPECT_EQ(log.messages(Channel::nslog),
            (std::vector<std::string>{"Launchd file removed.", "Add Brindlemoor to login items",
                                      "Brindlemoor version is up to date"}));
  // With this application in front, every hot key stays paused until Logic
  // Pro comes forward again.
  EXPECT_EQ(countHotKeys(delegate->actions()).paused, countHotKeys(delegate->actions()).total);
  logic->activate();
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(countHotKeys(delegate->actions()).paused, 0);
  platform::appkit::removeInterfaceResource("AboutWindowController");
}

TEST_F(StartUpTest, BuildsTheActionTableFromTheSettings) {
  defaults()->setObject(2.5, "gainSmallAmount");
  start();  // Logic Pro is not running

  const auto& actions = delegate->actions();
  EXPECT_EQ(actions.size(), 28u);
  for (auto absent : {ActionTarget::gainSlider, ActionTarget::gainAbsolute, ActionTarget::none}) {
    EXPECT_EQ(lookupAction(absent, actions), nullptr) << name(absent);
  }
  struct Case {
    ActionTarget target;
    double value_1;
    double value_2;
    std::string defaultsKey;
  } cases[] = {
      {ActionTarget::gainUp, 3, 0, "gainUpKeyCommand"},
      {ActionTarget::gainDown, -3, 0, "gainDownKeyCommand"},
      {ActionTarget::gainDownSmall, -2.5, 0, "gainDownSmallKeyCommand"},
      {ActionTarget::fadeOutIncrease, 50, 0, "fadeOutIncreaseKeyCommand"},
      {ActionTarget::fadeInAndOutDecrease, -50, -50, "fadeInAndOutDereaseKeyCommand"},
      {ActionTarget::fadeInAndOutCurveDecrease, -10, 0, "fadeInAndOutCurveDecreaseKeyCommand"},
      {ActionTarget::toggleFirstTrack, 0, 0, "toggleFirstTrackKeyCommand"},
      {ActionTarget::fadeTypeX, 0, 0, "FadeTypeCrossKeyCommand"},
  };
  for (const auto& c : cases) {
    auto action = lookupAction(c.target, actions);
    ASSERT_NE(action, nullptr) << name(c.target);
    EXPECT_EQ(action->target(), c.target);
    EXPECT_EQ(action->value_1(), c.value_1) << name(c.target);
    EXPECT_EQ(action->value_2(), c.value_2) << name(c.target);
    EXPECT_EQ(action->defaultsKey(), c.defaultsKey);
  }

  auto gainUp = lookupAction(ActionTarget::gainUp, actions);
  ASSERT_NE(gainUp->hotKey(), nullptr);
  EXPECT_EQ(gainUp->hotKey()->keyCombo(), HotKey::KeyCombo(126, 0x800 | 0x200));
  EXPECT_FALSE(gainUp->description().empty());
  auto curve = lookupAction(ActionTarget::fadeInCurveIncrease, actions);
  EXPECT_EQ(curve->hotKey(), nullptr) << "its default key command has no key";
  EXPECT_EQ(curve->description(), "");

  // Logic Pro is not in front: nothing is registered with the platform.
  EXPECT_EQ(countHotKeys(actions).total, 15);
  EXPECT_EQ(countHotKeys(actions).paused, 15);
  EXPECT_EQ(HotKey::HotKeysController::boxCount(), 0u);
}

TEST_F(StartUpTest, AStoredKeyCommandThatCannotBeAHotKeyGivesNone) {
  KeyCommandData tooLarge(false, true, false, false, false, false, 0x1000, "", 5'000'000'000);
  auto bigFlags = KeyCommandData(false, false, false, false, false, false, 0, "", 11).encodeJSON();
  std::string flagsText(bigFlags.begin(), bigFlags.end());
  flagsText.replace(flagsText.find("\"carbonFlags\":0"), 15, "\"carbonFlags\":4294967296");
  struct Case {
    std::string key;
    platform::foundation::DefaultsValue stored;
  } cases[] = {
      {"gainUpKeyCommand", bytes("{not json")},
      {"gainDownKeyCommand", tooLarge.encodeJSON()},
      {"gainResetKeyCommand", bytes(flagsText)},
      {"fadeInIncreaseKeyCommand", std::string("not data")},
      {"fadeOutDecreaseKeyCommand", KeyCommandData::empty().encodeJSON()},
  };
  for (const auto& c : cases) defaults()->setObject(c.stored, c.key);
  start();
  for (const auto& c : cases) {
    auto action =
        std::find_if(delegate->actions().begin(), delegate->actions().end(),
                     [&](const auto& entry) { return entry.second->defaultsKey() == c.key; });
    ASSERT_NE(action, delegate->actions().end());
    EXPECT_EQ(action->second->hotKey(), nullptr) << c.key;
    EXPECT_EQ(action->second->description(), "") << c.key;
  }
  EXPECT_EQ(countHotKeys(delegate->actions()).total, 15 - 5);
}

// --- Hot keys -----------------------------------------------------------------

class HotKeyTest : public ShellWorld {
 protected:
  void SetUp() override {
    ShellWorld::SetUp();
    sim::LogicProOptions options;
    options.region.gainTenths = -300;
    launchLogic(options);
    start();
  }
};

TEST_F(HotKeyTest, HotKeysAreRegisteredOnlyWhileLogicIsInFront) {
  EXPECT_EQ(countHotKeys(delegate->actions()).paused, 0);
  EXPECT_EQ(HotKey::HotKeysController::boxCount(), 15u);

  launchOther();
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(countHotKeys(delegate->actions()).paused, 15);
  EXPECT_EQ(HotKey::HotKeysController::boxCount(), 0u);
  platform::carbon::Keyboard::type(upArrow, gainUpFlags);
  runFor(0.2);
  EXPECT_EQ(gainTenths(), -300);
  auto delivered = platform::appkit::deliveredEvents();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().event.keyCode, upArrow);
  EXPECT_FALSE(delivered.back().toThisApplication) << "the key reached the application in front";

  logic->activate();
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(countHotKeys(delegate->actions()).paused, 0);
}

TEST_F(HotKeyTest, AHeldKeyRepeatsItsActionUntilReleased) {
  platform::carbon::Keyboard::press(upArrow, gainUpSmallFlags);
  ASSERT_TRUE(runUntil([&] { return gainTenths() == -290; })) << "applied once at once";
  ASSERT_TRUE(runUntil([&] { return gainTenths() >= -200; })) << "then again and again";
  platform::carbon::Keyboard::release(upArrow, gainUpSmallFlags);
  // A step under way at the release still lands (on a busy machine it may take
  // longer than a repeat); the held action ends after it.
  ASSERT_TRUE(runUntil([&] { return delegate->actionsUnderWay() == 0; }, 60))
      << "the held action ended on release";
  const int released = gainTenths();
  runFor(0.3);
  EXPECT_EQ(gainTenths(), released) << "the repetition stopped on release";
  EXPECT_LT(released, 300);
  EXPECT_EQ(log.messages(Channel::standardOutput),
            (std::vector<std::string>{"- - - - Key up : false", "- - - - Key up : true"}));
}

TEST_F(HotKeyTest, AModifierChangeEndsAHeldAction) {
  platform::carbon::Keyboard::press(upArrow, gainUpSmallFlags);
  ASSERT_TRUE(runUntil([&] { return gainTenths() == -290; }));
  platform::carbon::Keyboard::press(shiftKey, gainUpSmallFlags);
  runFor(0.8);
  EXPECT_EQ(gainTenths(), -290) << "no repetition after the modifier changed";
  platform::carbon::Keyboard::release(shiftKey, gainUpSmallFlags);
  platform::carbon::Keyboard::release(upArrow, gainUpSmallFlags);
  runFor(0.1);
}

TEST_F(HotKeyTest, APressWhileAnotherApplicationIsInFrontDoesNothing) {
  // A hot key left registered while another application comes forward (the
  // notification has not arrived yet).
  launchOther();
  delegate->hotKeyPressed(lookupAction(ActionTarget::gainUp, delegate->actions()));
  runFor(0.2);
  EXPECT_EQ(gainTenths(), -300);
  EXPECT_EQ(log.messages(Channel::standardOutput),
            std::vector<std::string>{"- - - - Key up : false"});
}

TEST_F(HotKeyTest, AnotherApplicationInFrontEndsAHeldKey) {
  platform::carbon::Keyboard::press(upArrow, gainUpSmallFlags);
  ASSERT_TRUE(runUntil([&] { return gainTenths() == -290; }));
  launchOther();  // its release will go to the other application
  platform::dispatch::drainMainQueue();
  runFor(0.8);
  EXPECT_EQ(gainTenths(), -290) << "no repetition once hot keys are paused";
  platform::carbon::Keyboard::release(upArrow, gainUpSmallFlags);
  runFor(0.1);
}

TEST_F(HotKeyTest, LogicProQuittingDuringAHoldEndsItAsAFailure) {
  platform::carbon::Keyboard::press(upArrow, gainUpSmallFlags);
  ASSERT_TRUE(runUntil([&] { return gainTenths() >= -270; })) << "repeating";
  logic->quit();
  ASSERT_TRUE(runUntil([&] { return log.contains("Unable to change gain"); }));
  platform::carbon::Keyboard::release(upArrow, gainUpSmallFlags);
  runFor(0.1);
}

TEST_F(HotKeyTest, AnActionThatCannotBeAppliedIsLogged) {
  logic.reset();
  sim::LogicProOptions options;
  options.failures = {
      {sim::Part::gainValue, platform::ax::Call::setAttributeValue, platform::ax::kAXErrorFailure}};
  launchLogic(options);
  platform::dispatch::drainMainQueue();
  log.clear();
  delegate->hotKeyPressed(lookupAction(ActionTarget::gainReset, delegate->actions()));
  ASSERT_TRUE(runUntil([&] { return log.contains("Unable to change gain"); }));
  EXPECT_EQ(log.messages(Channel::nslog), std::vector<std::string>{"Unable to change gain"});
}

TEST_F(HotKeyTest, MuteSoloAndTheGainSliderTakeTheirOwnRoads) {
  log.clear();
  delegate->performActionInBackground(
      lookupAction(ActionTarget::toggleFirstTrack, delegate->actions()));
  ASSERT_TRUE(runUntil([&] { return logic->firstTrack() == sim::TrackState{true, true}; }));

  delegate->performActionInBackground(
      std::make_shared<Action>(ActionTarget::gainSlider, nullptr, "", "", 0, 0));
  ASSERT_TRUE(runUntil(
      [] { return platform::appkit::RunningApplication::currentApplication()->isActive(); }));
  EXPECT_EQ(gainTenths(), -300);
  EXPECT_EQ(log.messages(Channel::nslog),
            (std::vector<std::string>{"Toggle first track", "open gain slider"}));
}

// --- MIDI controller input ------------------------------------------------------

class MIDIControllerTest : public ShellWorld {
 protected:
  void SetUp() override {
    ShellWorld::SetUp();
    defaults()->setObject("Fader", "midiInputPort");
    defaults()->setObject(int64_t{7}, "midiCCNr");
    fader = platform::coremidi::SimulatedDevice::plugIn("Fader");
    launchLogic();
    start();
  }
  // The controller sends; the message crosses the MIDI thread to the main queue.
  void send(std::vector<uint8_t> message) {
    ASSERT_EQ(fader->send(message), 0);
    platform::coremidi::testing::flush();
    platform::dispatch::drainMainQueue();
  }
  platform::dispatch::ScopedVirtualClock clock;
  std::shared_ptr<platform::coremidi::SimulatedDevice> fader;
};

TEST_F(MIDIControllerTest, AControlChangeSetsTheAbsoluteGain) {
  struct Case {
    uint8_t value;
    int gainTenths;
  } cases[] = {{127, 300}, {0, -300}, {64, 0}, {1, -300}, {32, -150}, {63, 0}, {126, 300}};
  for (const auto& c : cases) {
    clock->advance(1);
    send({0xB0, 7, c.value});
    EXPECT_EQ(gainTenths(), c.gainTenths) << int(c.value);
  }
  clock->advance(1);
  send({0xB5, 7, 127});  // any channel
  EXPECT_EQ(gainTenths(), 300);
  EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(MIDIControllerTest, MessagesAreDroppedByControllerFrontmostApplicationAndTheRateLimit) {
  clock->advance(1);
  send({0xB0, 7, 127});
  const int64_t accepted = delegate->midiReceivedStart();
  EXPECT_EQ(accepted, platform::dispatch::nowMilliseconds());
  EXPECT_EQ(gainTenths(), 300);

  clock->advance(0.1);
  send({0xB0, 7, 0});
  EXPECT_EQ(gainTenths(), 300) << "100 ms after the last accepted one";
  EXPECT_EQ(delegate->midiReceivedStart(), accepted);

  clock->advance(1);
  send({0xB0, 8, 0});
  EXPECT_EQ(gainTenths(), 300) << "another controller";

  launchOther();
  platform::dispatch::drainMainQueue();
  send({0xB0, 7, 0});
  EXPECT_EQ(gainTenths(), 300) << "Logic Pro is not in front";
  EXPECT_EQ(delegate->midiReceivedStart(), accepted);

  logic->activate();
  platform::dispatch::drainMainQueue();
  clock->advance(0.3);
  send({0xB0, 7, 0});
  EXPECT_EQ(gainTenths(), -300);
}

TEST_F(MIDIControllerTest, AMessageIsAcceptedFrom300MillisecondsAfterTheLastOne) {
  clock->advance(1);
  send({0xB0, 7, 127});
  EXPECT_EQ(gainTenths(), 300);
  clock->advance(0.299);
  send({0xB0, 7, 0});
  EXPECT_EQ(gainTenths(), 300) << "299 ms";
  clock->advance(0.001);
  send({0xB0, 7, 0});
  EXPECT_EQ(gainTenths(), -300) << "300 ms";
}

TEST_F(MIDIControllerTest, AGainThatCannotBeWrittenIsLogged) {
  logic.reset();
  sim::LogicProOptions options;
  options.failures = {
      {sim::Part::gainValue, platform::ax::Call::setAttributeValue, platform::ax::kAXErrorFailure}};
  launchLogic(options);
  platform::dispatch::drainMainQueue();
  log.clear();
  clock->advance(1);
  send({0xB0, 7, 127});
  EXPECT_EQ(log.messages(Channel::nslog), std::vector<std::string>{"MIDI: Unable to change gain"});
}

class MIDIInputChoiceTest : public ShellWorld {
 protected:
  void SetUp() override {
    ShellWorld::SetUp();
    defaults()->registerDefaults(defaultSettings());
    platform::coremidi::SimulatedDevice::plugIn("");
    platform::coremidi::SimulatedDevice::plugIn("Fader");
  }
};

TEST_F(MIDIInputChoiceTest, OnlyASourceOfTheChosenNameIsOpened) {
  struct Case {
    std::optional<std::string> setting;  // none: the registered default ""
    size_t opened;
  } cases[] = {{std::nullopt, 0}, {"", 0}, {"Missing", 0}, {"Fader", 1}};
  for (const auto& c : cases) {
    if (c.setting) {
      defaults()->setObject(*c.setting, "midiInputPort");
    } else {
      defaults()->removeObjectForKey("midiInputPort");
    }
    auto app = AppDelegate::create();
    app->setUpMIDIInput();
    EXPECT_EQ(app->midi()->inputPorts().size(), c.opened) << c.setting.value_or("default");
    EXPECT_EQ(app->midi()->listeners().size(), 1u);
    app->midi()->clearListeners();
  }
}

}  // namespace
