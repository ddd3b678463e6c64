#include "application/PreferencesWindowController.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "VoradEri/MIDI/MIDI.h"
#include "application/AppConstants.h"
#include "application/AppDelegate.h"
#include "application/KeyCommandRecording.h"
#include "application/System.h"
#include "hotkey/HotKey.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Fatal.h"

namespace Brindlemoor {
namespace {

namespace appkit = platform::appkit;
using platform::foundation::UserDefaults;
using enum ActionTarget;

constexpr uint16_t escapeKeyCode = 53;
constexpr uint16_t deleteKeyCode = 51;

using Controller = PreferencesWindowController;
constexpr Controller::ButtonOutlet kButtonOutlets[] = {
    {"gainUpButton", &Controller::gainUpButton, gainUp, true},
    {"gainDownButton", &Controller::gainDownButton, gainDown, true},
    {"gainUpSmallButton", &Controller::gainUpSmallButton, gainUpSmall, true},
    {"gainDownSmallButton", &Controller::gainDownSmallButton, gainDownSmall, true},
    {"gainResetButton", &Controller::gainResetButton, gainReset, true},
    {"fadeInIncreaseButton", &Controller::fadeInIncreaseButton, fadeInIncrease, true},
    {"fadeInDecreaseButton", &Controller::fadeInDecreaseButton, fadeInDecrease, true},
    {"fadeInDeleteButton", &Controller::fadeInDeleteButton, fadeInDelete, false},
    {"fadeOutIncreaseButton", &Controller::fadeOutIncreaseButton, fadeOutIncrease, true},
    {"fadeOutDecreaseButton", &Controller::fadeOutDecreaseButton, fadeOutDecrease, true},
    {"fadeOutDeleteButton", &Controller::fadeOutDeleteButton, fadeOutDelete, false},
    {"fadeInAndOutIncreaseButton", &Controller::fadeInAndOutIncreaseButton, fadeInAndOutIncrease,
     true},
    {"fadeInAndOutDecreaseButton", &Controller::fadeInAndOutDecreaseButton, fadeInAndOutDecrease,
     true},
    {"fadeInAndOutDeleteButton", &Controller::fadeInAndOutDeleteButton, fadeInAndOutDelete, true},
    {"fadeInCurveIncreaseButton", &Controller::fadeInCurveIncreaseButton, fadeInCurveIncrease,
     false},
    {"fadeInCurveDecreaseButton", &Controller::fadeInCurveDecreaseButton, fadeInCurveDecrease,
     false},
    {"fadeInCurveResetButton", &Controller::fadeInCurveResetButton, fadeInCurveReset, false},
    {"fadeOutCurveIncreaseButton", &Controller::fadeOutCurveIncreaseButton, fadeOutCurveIncrease,
     false},
    {"fadeOutCurveDecreaseButton", &Controller::fadeOutCurveDecreaseButton, fadeOutCurveDecrease,
     false},
    {"fadeOutCurveResetButton", &Controller::fadeOutCurveResetButton, fadeOutCurveReset, false},
    {"fadeInAndOutCurveIncreaseButton", &Controller::fadeInAndOutCurveIncreaseButton,
     fadeInAndOutCurveIncrease, true},
    {"fadeInAndOutCurveDecreaseButton", &Controller::fadeInAndOutCurveDecreaseButton,
     fadeInAndOutCurveDecrease, true},
    {"fadeInAndOutCurveResetButton", &Controller::fadeInAndOutCurveResetButton,
     fadeInAndOutCurveReset, true},
    {"toggleFirstTrackButton", &Controller::toggleFirstTrackButton, toggleFirstTrack, false},
    // Looked up like the others; the start-up table has no gain-slider action.
    {"gainSliderButton", &Controller::gainSliderButton, gainSlider, true},
    {"fadeTypeOutButton", &Controller::fadeTypeOutButton, fadeTypeOut, true},
    {"fadeTypeXButton", &Controller::fadeTypeXButton, fadeTypeX, true},
    {"fadeTypeEqPButton", &Controller::fadeTypeEqPButton, fadeTypeEqP, true},
    {"fadeTypeXSButton", &Controller::fadeTypeXSButton, fadeTypeXS, true},
};

// One step field's effect on one action: value_1 or value_2, with the
// field's number or its negative.
struct StepChange {
  ActionTarget target;
  bool secondValue;
  double sign;
};

double numberOf(appkit::Object* sender) {
  auto* control = dynamic_cast<appkit::Control*>(sender);
  return control ? control->doubleValue() : 0;
}

void applyStep(double value, std::string_view settingsKey, const ActionTable& actions,
               std::initializer_list<StepChange> changes) {
  // Only 0 is written; other values live in the actions until the next start.
  if (value == 0) UserDefaults::standard()->setObject(0.0, settingsKey);
  for (const auto& change : changes) {
    auto action = lookupAction(change.target, actions);
    if (!action) continue;
    if (change.secondValue) {
      action->setValue_2(change.sign * value);
    } else {
      action->setValue_1(change.sign * value);
    }
  }
}

// Stores `command` under the action's settings key; an encoding failure
// leaves the stored key command as it was.
void storeKeyCommand(const KeyCommandData& command, const Action& action) {
  try {
    UserDefaults::standard()->setObject(command.encodeJSON(), action.defaultsKey());
  } catch (const KeyCommandData::EncodingError&) {
  }
}

bool hasHotKeyFor(const Action& action, const HotKey::KeyCombo& combo) {
  auto hotKey = action.hotKey();
  return hotKey && hotKey->keyCombo() == combo;
}

}  // namespace

std::span<const PreferencesWindowController::ButtonOutlet>
PreferencesWindowController::buttonOutlets() {
  return kButtonOutlets;
}

PreferencesWindowController::PreferencesWindowController()
    : WindowController(std::string("PreferencesWindowController")) {
  auto delegate = AppDelegate::shared();
  if (!delegate) platform::fatalError("The application's delegate is not the AppDelegate");
  appDelegate_ = delegate;

  for (const auto& outlet : kButtonOutlets) addOutlet(outlet.name, &(this->*outlet.member));
  addOutlet("fadeInLengthTextField", &fadeInLengthTextField);
  addOutlet("fadeOutLengthTextField", &fadeOutLengthTextField);
  addOutlet("midiPortsButton", &midiPortsButton);
  addOutlet("ccNumberTextField", &ccNumberTextField);

  addAction("setFadeInLength:", [this](Object* sender) { setFadeInLength(sender); });
  addAction("setFadeOutLength:", [this](Object* sender) { setFadeOutLength(sender); });
  addAction("setMidiPort:", [this](Object* sender) { setMidiPort(sender); });
  addAction("enableAtLogin:", [this](Object* sender) { enableAtLogin(sender); });
  addAction("setGainSmallAmount:", [this](Object* sender) { setGainSmallAmount(sender); });
  addAction("setGainAmount:", [this](Object* sender) { setGainAmount(sender); });
  addAction("listenForKeyCommand:", [this](Object* sender) { listenForKeyCommand(sender); });
}

std::shared_ptr<AppDelegate> PreferencesWindowController::requireDelegate() const {
  auto delegate = appDelegate_.lock();
  if (!delegate) platform::fatalError("The AppDelegate went away before the Preferences window");
  return delegate;
}

void PreferencesWindowController::windowDidLoad() {
  WindowController::windowDidLoad();
  auto delegate = requireDelegate();

  auto popUp = appkit::requireOutlet(midiPortsButton, "midiPortsButton");
  popUp->removeAllItems();
  popUp->addItemWithTitle("-");
  popUp->addItemsWithTitles(delegate->midi()->inputNames());
  if (auto port = UserDefaults::standard()->stringForKey(midiInputPort)) {
    if (auto source = midiInputNamed(delegate->midi()->inputNames(), *port)) {
      popUp->selectItemWithTitle(*source);
    }
  }

  for (const auto& outlet : kButtonOutlets) {
    if (!outlet.mapped) continue;
    auto button = appkit::requireOutlet(this->*outlet.member, outlet.name);
    if (auto action = lookupAction(outlet.target, delegate->actions())) {
      keyCommandButtons_.push_back({std::move(button), std::move(action)});
    }
  }
  // While the window is open, the combinations must reach it, not the actions.
  for (const auto& entry : keyCommandButtons_) {
    if (auto hotKey = entry.action->hotKey()) hotKey->setIsPaused(true);
  }
  for (const auto& entry : keyCommandButtons_) entry.button->setTitle(entry.action->description());

  std::weak_ptr<PreferencesWindowController> weakSelf = sharedAs<PreferencesWindowController>();
  appkit::addLocalMonitorForEvents(
      appkit::eventMaskKeyDown,
      [weakSelf](const appkit::Event& event) -> std::optional<appkit::Event> {
        auto self = weakSelf.lock();
        if (self && self->handleKeyDownWhileRecording(event)) return std::nullopt;
        return event;
      });
}

void PreferencesWindowController::setGainAmount(Object* sender) {
  applyStep(numberOf(sender), gainAmount, requireDelegate()->actions(),
            {{gainUp, false, 1}, {gainDown, false, -1}});
}

void PreferencesWindowController::setGainSmallAmount(Object* sender) {
  applyStep(numberOf(sender), gainSmallAmount, requireDelegate()->actions(),
            {{gainUpSmall, false, 1}, {gainDownSmall, false, -1}});
}

void PreferencesWindowController::setFadeInLength(Object* sender) {
  applyStep(numberOf(sender), fadeInLength, requireDelegate()->actions(),
            {{fadeInIncrease, false, 1},
             {fadeInDecrease, false, -1},
             {fadeInAndOutIncrease, false, 1},
             {fadeInAndOutDecrease, false, -1}});
}

void PreferencesWindowController::setFadeOutLength(Object* sender) {
  applyStep(numberOf(sender), fadeOutLength, requireDelegate()->actions(),
            {{fadeOutIncrease, false, 1},
             {fadeOutDecrease, false, -1},
             {fadeInAndOutIncrease, true, 1},
             {fadeInAndOutDecrease, true, -1}});
}

void PreferencesWindowController::setMidiPort(Object*) {
  auto title = appkit::requireOutlet(midiPortsButton, "midiPortsButton")->titleOfSelectedItem();
  auto midi = requireDelegate()->midi();
  midi->closeAllInputs();
  // closeAllInputs closes the inputs of the sources there are; one whose
  // device is unplugged would come back open beside the new one.
  if (!midi->inputPorts().empty()) midi->closeInput(0);
  // An empty name would open every source.
  if (title && !title->empty()) midi->openInput(*title);
}

void PreferencesWindowController::enableAtLogin(Object* sender) {
  auto* checkBox = dynamic_cast<Button*>(sender);
  setLoginItem(checkBox && checkBox->state() == appkit::stateOn);
}

void PreferencesWindowController::setEnabledWhileRecording(bool recording, long recordingTag) {
  appkit::requireOutlet(fadeInLengthTextField, "fadeInLengthTextField")->setEnabled(!recording);
  appkit::requireOutlet(fadeOutLengthTextField, "fadeOutLengthTextField")->setEnabled(!recording);
  appkit::requireOutlet(ccNumberTextField, "ccNumberTextField")->setEnabled(!recording);
  appkit::requireOutlet(midiPortsButton, "midiPortsButton")->setEnabled(!recording);
  for (const auto& entry : keyCommandButtons_) {
    entry.button->setEnabled(!recording || rawValue(entry.action->target()) == recordingTag);
  }
}

void PreferencesWindowController::listenForKeyCommand(Object* sender) {
  auto* button = dynamic_cast<Button*>(sender);
  if (!button) return;
  setEnabledWhileRecording(button->state() == appkit::stateOn, button->tag());
}

bool PreferencesWindowController::handleKeyDownWhileRecording(const appkit::Event& event) {
  if (!isWindowLoaded()) return false;
  auto ownWindow = window();
  if (!ownWindow || appkit::Window::keyWindow() != ownWindow) return false;
  auto recording = std::find_if(
      keyCommandButtons_.begin(), keyCommandButtons_.end(),
      [](const KeyCommandButton& entry) { return entry.button->state() == appkit::stateOn; });
  if (recording == keyCommandButtons_.end()) return false;
  // A copy: recording may change the titles of other entries.
  const KeyCommandButton entry = *recording;

  if (event.keyCode == escapeKeyCode) {
    entry.button->setState(appkit::stateOff);
  } else if (event.keyCode == deleteKeyCode) {
    entry.button->setTitle("");
    clearKeyCommand(entry.action);
    entry.button->setState(appkit::stateOff);
  } else {
    recordKeyCommand(event, entry.button, entry.action);
  }
  setEnabledWhileRecording(false, 0);
  return true;
}

void PreferencesWindowController::recordKeyCommand(const appkit::Event& event,
                                                   const std::shared_ptr<Button>& button,
                                                   const ActionPtr& action) {
  if (event.charactersIgnoringModifiers.empty()) return;
  const KeyCommandData command = keyCommandFromEvent(event);

  if (auto refusal = keyCommandRefusal(command, action->target())) {
    appkit::Alert alert;
    alert.messageText = "Brindlemoor";
    alert.informativeText = std::string(*refusal);
    if (auto ownWindow = window()) ownWindow->beginSheet(alert, [](appkit::ModalResponse) {});
    button->setState(appkit::stateOff);
    return;
  }

  button->setState(appkit::stateOff);
  const HotKey::KeyCombo combo = keyComboOf(event);
  if (hasHotKeyFor(*action, combo)) return;
  const std::string description = command.keyCommandDescription();

  for (const auto& other : keyCommandButtons_) {
    if (other.action == action || !hasHotKeyFor(*other.action, combo)) continue;
    storeKeyCommand(KeyCommandData::empty(), *other.action);
    other.action->setHotKey(nullptr);
    other.action->setDescription("");
    other.button->setTitle("");
  }

  button->setTitle(description);
  // Made like the hot keys of start-up, so a held action ends on release.
  auto hotKey = requireDelegate()->makeHotKey(action, combo);
  action->setHotKey(hotKey);
  action->setDescription(description);
  // Registered only when Logic Pro next comes to the front.
  hotKey->setIsPaused(true);
  storeKeyCommand(command, *action);
}

void PreferencesWindowController::clearKeyCommand(const ActionPtr& action) {
  storeKeyCommand(KeyCommandData::empty(), *action);
  action->setHotKey(nullptr);
  action->setDescription("");
}

}  // namespace Brindlemoor
