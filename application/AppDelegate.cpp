/*
 * Wires the running application together and turns key presses and MIDI controller messages into
 * edits in Logic Pro. Launch registers the default settings, builds the action table from a fixed
 * list of rows, gives stored key commands a paused hot key, then starts the observers that pause
 * and unpause them. A press takes a generation number on the main thread and passes it with its
 * action to a background worker, which calls the automation. A MIDI message hops from its own
 * thread to the main queue and runs the automation there. Table, hot keys and MIDI time stamp
 * belong to the main thread; workers share the count of running actions.
 */
#include "application/AppDelegate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>

#include "VoradEri/MIDI/MIDI.h"
#include "application/AppConstants.h"
#include "application/AppleScript.h"
#include "application/KeyCommandData.h"
#include "application/KeyUpFlag.h"
#include "application/MuteSoloScript.h"
#include "application/PopoverController.h"
#include "application/ShellServices.h"
#include "application/StatusBarItemController.h"
#include "application/System.h"
#include "hotkey/HotKey.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Mouse.h"
#include "platform/appkit/RunningApplication.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Accessibility.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"

namespace Brindlemoor {
namespace {

using platform::log::NSLog;

// `name` with each byte that begins no UTF-8 sequence written as \xHH, so
// that names differing only there can be told apart in the log.
std::string escapedBytes(std::string_view name) {
  // Tries one to four bytes from each position and copies the shortest run that is valid UTF-8.
  // For the bytes 41 C3 A9 FF, 41 is copied alone, C3 A9 as a pair, and FF, valid at no length,
  // becomes the text \xFF.
  std::string shown;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = 1;
    while (length <= 4 && i + length <= name.size() &&
           !platform::foundation::isValidUTF8(name.substr(i, length)))
      ++length;
    // The loop also stops when the name runs out, so a sequence cut off at the end, such as a last
    // C3, is escaped and not copied.
    if (length <= 4 && i + length <= name.size()) {
      shown.append(name.substr(i, length));
      i += length;
    } else {
      // The cast matters where char is signed: without it the byte FF would be formatted as a
      // negative number.
      shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(name[i]));
      ++i;
    }
  }
  return shown;
}

// A step value: a constant, or a setting read as a number times a sign.
struct StepValue {
  // For a value taken from a setting this is just the sign, 1 or -1.
  double factor;
  std::string_view setting;  // empty: the value is `factor` itself

  // The setting is looked up at the time of the call. With the registered gainAmount of 3.0,
  // plus(gainAmount) reads as 3.0 and minus(gainAmount) as -3.0.
  double read(const platform::foundation::UserDefaults& defaults) const {
    if (setting.empty()) return factor;
    return factor * defaults.doubleForKey(setting);
  }
};

// The empty setting name marks the value as constant, so fixed(10) reads as 10 whatever the
// settings hold.
constexpr StepValue fixed(double value) {
  return {value, {}};
}
constexpr StepValue plus(std::string_view setting) {
  return {1, setting};
}
constexpr StepValue minus(std::string_view setting) {
  return {-1, setting};
}

// Only fadeInAndOutIncrease and fadeInAndOutDecrease use value_2, since fade-in and fade-out have
// separate step settings. The combined curve actions carry their single step in value_1.
struct ActionRow {
  ActionTarget target;
  StepValue value_1;
  StepValue value_2;
};

// The actions a user can trigger, in the order they are made.
constexpr ActionRow actionRows[] = {
    {ActionTarget::gainUp, plus(gainAmount), fixed(0)},
    {ActionTarget::gainDown, minus(gainAmount), fixed(0)},
    {ActionTarget::gainUpSmall, plus(gainSmallAmount), fixed(0)},
    {ActionTarget::gainDownSmall, minus(gainSmallAmount), fixed(0)},
    {ActionTarget::gainReset, fixed(0), fixed(0)},
    {ActionTarget::fadeInIncrease, plus(fadeInLength), fixed(0)},
    {ActionTarget::fadeInDecrease, minus(fadeInLength), fixed(0)},
    {ActionTarget::fadeInDelete, fixed(0), fixed(0)},
    {ActionTarget::fadeOutIncrease, plus(fadeOutLength), fixed(0)},
    {ActionTarget::fadeOutDecrease, minus(fadeOutLength), fixed(0)},
    {ActionTarget::fadeOutDelete, fixed(0), fixed(0)},
    {ActionTarget::fadeInAndOutIncrease, plus(fadeInLength), plus(fadeOutLength)},
    {ActionTarget::fadeInAndOutDecrease, minus(fadeInLength), minus(fadeOutLength)},
    {ActionTarget::fadeInAndOutDelete, fixed(0), fixed(0)},
    {ActionTarget::fadeInCurveIncrease, fixed(10), fixed(0)},
    {ActionTarget::fadeInCurveDecrease, fixed(-10), fixed(0)},
    {ActionTarget::fadeInCurveReset, fixed(0), fixed(0)},
    {ActionTarget::fadeOutCurveIncrease, fixed(10), fixed(0)},
    {ActionTarget::fadeOutCurveDecrease, fixed(-10), fixed(0)},
    {ActionTarget::fadeOutCurveReset, fixed(0), fixed(0)},
    {ActionTarget::fadeInAndOutCurveIncrease, fixed(10), fixed(0)},
    {ActionTarget::fadeInAndOutCurveDecrease, fixed(-10), fixed(0)},
    {ActionTarget::fadeInAndOutCurveReset, fixed(0), fixed(0)},
    {ActionTarget::toggleFirstTrack, fixed(0), fixed(0)},
    {ActionTarget::fadeTypeOut, fixed(0), fixed(0)},
    {ActionTarget::fadeTypeX, fixed(0), fixed(0)},
    {ActionTarget::fadeTypeEqP, fixed(0), fixed(0)},
    {ActionTarget::fadeTypeXS, fixed(0), fixed(0)},
};

// Key up and modifier changes: any of them ends a held action.
constexpr uint64_t keyEndingEvents =
    platform::appkit::eventMaskKeyUp | platform::appkit::eventMaskFlagsChanged;

// Messages inside this gap are dropped, not queued.
constexpr int64_t midiMinimumIntervalMilliseconds = 300;

// The key command stored under `key`, when there is one a hot key can carry.
// A damaged or foreign value gives none: it must never stop the start.
std::optional<KeyCommandData> storedKeyCommand(const platform::foundation::UserDefaults& defaults,
                                               const std::string& key) {
  // Absent data and data that fails to decode look the same to the caller: the action stays in the
  // table without a hot key.
  auto bytes = defaults.dataForKey(key);
  if (!bytes) return std::nullopt;
  try {
    return KeyCommandData::decodeJSON(*bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

AppDelegate::AppDelegate()
    : appleScript_(std::make_shared<AppleScript>()),
      midi_(VoradEri::MIDI::create()),
      keyCodes_(std::make_unique<const KeyCodes>()) {}

AppDelegate::~AppDelegate() = default;

std::shared_ptr<AppDelegate> AppDelegate::create() {
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<AppDelegate>(new AppDelegate());
}

std::shared_ptr<AppDelegate> AppDelegate::shared() {
  return std::dynamic_pointer_cast<AppDelegate>(platform::appkit::Application::shared().delegate());
}

std::shared_ptr<StatusBarItemController> AppDelegate::statusBarItemController() const {
  return statusBarItemController_;
}

std::shared_ptr<System> AppDelegate::system() const {
  return system_;
}

void AppDelegate::applicationWillTerminate() {
  // A change that met another process's lock is still waiting for it; the
  // process ends after this.
  platform::foundation::UserDefaults::standard()->flush();
}

void AppDelegate::applicationDidFinishLaunching() {
  // A second run would add another observer and key monitor and rebuild the table. The flag is set
  // before any work, so a call arriving during launch returns as well.
  if (launched_) return;
  launched_ = true;
  auto defaults = platform::foundation::UserDefaults::standard();

  system_ = System::create();

  // The answer does not matter: the platform prompts the user when needed,
  // and the automation fails in Logic Pro until trust is granted.
  platform::ax::isProcessTrustedWithOptions(platform::ax::Dictionary{
      {platform::ax::kAXTrustedCheckOptionPrompt, platform::ax::Value::boolean(true)}});

  // Must come before setUpActions, which reads step sizes and key commands from the store. On a
  // first run nothing else would supply them.
  defaults->registerDefaults(defaultSettings());
  setUpActions();

  statusBarItemController_ = StatusBarItemController::create();
  // Each object refers to the other, so both are created first and then linked, before the version
  // check starts.
  statusBarItemController_->setSystem(system_);
  system_->setStatusBarItemController(statusBarItemController_);

  system_->checkForUpdate();
  removeLaunchAgent();
  setLoginItem(defaults->boolForKey(enableAtLogin));
  system_->startUpdateTimer();

  // The observer and the monitor are kept by the platform; weak references stop them from keeping
  // the delegate alive.
  std::weak_ptr<AppDelegate> weak = sharedAs<AppDelegate>();
  platform::appkit::Workspace::shared().notificationCenter().addObserver(
      platform::appkit::didActivateApplicationNotification,
      [weak](const platform::foundation::Notification& notification) {
        if (auto self = weak.lock()) self->activatedWithNotification(notification);
      });
  platform::appkit::addGlobalMonitorForEvents(keyEndingEvents,
                                              [weak](const platform::appkit::Event&) {
                                                if (auto self = weak.lock()) {
                                                  self->handleGlobalKeyEvent();
                                                }
                                              });

  if (defaults->boolForKey(showAboutScreen)) statusBarItemController_->showAboutWindow(this);

  platform::dispatch::mainQueue()->async([weak] {
    if (auto self = weak.lock()) self->setUpMIDIInput();
  });

  // The activation observer reports only later changes. If Logic Pro is already in front, the hot
  // keys would otherwise stay paused until the user switched applications.
  if (system_->detectLogicVersion()) setAllHotKeysPaused(false);
}

void AppDelegate::setUpActions() {
  auto defaults = platform::foundation::UserDefaults::standard();
  // Steps are copied into the actions here, so a setting changed later has no effect until someone
  // also updates the Action.
  for (const auto& row : actionRows) {
    auto key = keyCommandSettingsKey(row.target);
    actions_[row.target] =
        std::make_shared<Action>(row.target, nullptr, "", std::string(key.value_or("")),
                                 row.value_1.read(*defaults), row.value_2.read(*defaults));
  }

  // An action whose command is missing, has key code -1 or has no Carbon code keeps its empty
  // description and gets no hot key.
  for (const auto& [target, action] : actions_) {
    auto command = storedKeyCommand(*defaults, action->defaultsKey());
    if (!command || command->keyCode == -1) continue;
    auto keyCode = command->carbonKeyCode();
    if (!keyCode) continue;
    action->setHotKey(makeHotKey(action, HotKey::KeyCombo(*keyCode, command->carbonFlags)));
    action->setDescription(command->keyCommandDescription());
  }

  // New hot keys are registered as soon as they are made. Pausing them here keeps them from taking
  // key presses meant for other applications until Logic Pro is known to be in front.
  setAllHotKeysPaused(true);
}

std::shared_ptr<HotKey::HotKey> AppDelegate::makeHotKey(const ActionPtr& action,
                                                        HotKey::KeyCombo combo) {
  // The handlers hold the delegate and the action weakly: both live for the
  // whole run, and strong references would make the action own itself.
  std::weak_ptr<AppDelegate> weak = sharedAs<AppDelegate>();
  std::weak_ptr<Action> weakAction = action;
  return HotKey::HotKey::make(
      combo,
      [weak, weakAction] {
        auto self = weak.lock();
        auto pressed = weakAction.lock();
        if (self && pressed) self->hotKeyPressed(pressed);
      },
      [weak] {
        // No action is needed here: the key-up flag is shared by the hot keys, so a release ends
        // whichever action is held.
        if (auto self = weak.lock()) self->hotKeyReleased();
      });
}

void AppDelegate::setAllHotKeysPaused(bool paused) {
  for (const auto& [target, action] : actions_) {
    if (auto hotKey = action->hotKey()) hotKey->setIsPaused(paused);
  }
}

void AppDelegate::hotKeyPressed(const ActionPtr& action) {
  // Taken on the main thread at the moment of the press. Were the worker to read the number when
  // it starts, it could pick up that of a newer press and go on repeating alongside the newer
  // action.
  const uint64_t generation = ShellServices::hotKeyPressed();
  if (!system_ || !system_->detectLogicVersion()) return;
  performActionInBackground(action, generation);
}

void AppDelegate::hotKeyReleased() {
  ShellServices::hotKeyReleased();
}

void AppDelegate::performActionInBackground(const ActionPtr& action) {
  // An action started without a hot key takes the number current at submission, so a later press
  // or release ends it too.
  performActionInBackground(action, pressGeneration());
}

void AppDelegate::performActionInBackground(const ActionPtr& action, uint64_t pressGeneration) {
  // The strong reference keeps the delegate alive until the worker has finished, and goes away
  // with the block.
  auto self = sharedAs<AppDelegate>();
  // Counted before submission, so an action still waiting in the queue is included.
  ++actionsUnderWay_;
  platform::dispatch::globalQueue(platform::dispatch::QoS::background)
      ->async([self, action, pressGeneration] {
        self->performAction(action, pressGeneration);
        --self->actionsUnderWay_;
      });
}

void AppDelegate::performAction(const ActionPtr& action) {
  // With no number given, the automation uses the one current when it starts.
  performAction(action, std::nullopt);
}

void AppDelegate::performAction(const ActionPtr& action, std::optional<uint64_t> pressGeneration) {
  // One copy for the whole action: the main thread may record a newer
  // version meanwhile.
  auto logicVersion = system_ ? system_->logicVersion() : std::nullopt;
  if (!logicVersion) return;

  switch (action->target()) {
    case ActionTarget::toggleFirstTrack:
      NSLog("Toggle first track");
      toggleMuteSoloOfFirstTrack();
      return;
    case ActionTarget::gainSlider:
      NSLog("open gain slider");
      // Bringing this application forward and the popover are window work:
      // main thread only.
      platform::dispatch::mainQueue()->async([system = system_] {
        platform::appkit::RunningApplication::currentApplication()->activateWithOptions(
            platform::appkit::activateIgnoringOtherApps);
        // The popover appears where the mouse is when this block runs, which may be later than the
        // trigger.
        std::make_shared<PopoverController>()->showPopover(system,
                                                           platform::appkit::mouseLocation());
      });
      return;
    default:
      break;
  }
  // The three true arguments let the automation open the Inspector, the Region tile and the lower
  // pane if it needs them. The message below is logged for fades and curves too.
  if (!appleScript_->performAction(*action, *logicVersion, true, true, true, pressGeneration)) {
    NSLog("Unable to change gain");
  }
}

void AppDelegate::activatedWithNotification(const platform::foundation::Notification&) {
  // Without a System the hot keys count as paused.
  const bool paused = !(system_ && system_->detectLogicVersion());
  setAllHotKeysPaused(paused);
  if (paused) ShellServices::hotKeysPaused();
}

void AppDelegate::handleGlobalKeyEvent() {
  ShellServices::handleGlobalKeyEvent();
}

void AppDelegate::setUpMIDIInput() {
  // Registered before the name is checked, so the delegate also hears an input opened later
  // through the same MIDI object.
  midi_->addListener(sharedAs<AppDelegate>());
  auto name = platform::foundation::UserDefaults::standard()->stringForKey(midiInputPort);
  // The registered default is "": it names no source, and opening "" would
  // open every source there is.
  if (!name || name->empty()) return;
  // Opens the device by its own name, which can differ in bytes from the stored text.
  if (auto source = midiInputNamed(midi_->inputNames(), *name)) midi_->openInput(*source);
}

std::optional<std::string> midiInputNamed(const std::vector<std::string>& names,
                                          const std::string& stored) {
  // Exact matches are sought through the whole list first, so a device with precisely the stored
  // name wins over an earlier one that matches only after its bad bytes are replaced.
  for (const auto& name : names) {
    if (name == stored) return name;
  }
  std::vector<std::string> matches;
  // A device named "Pad" plus the byte FF is stored as "Pad" plus U+FFFD, and is found again by
  // applying the same replacement to its name.
  for (const auto& name : names) {
    if (platform::foundation::validUTF8(name) == stored) matches.push_back(name);
  }
  if (matches.empty()) return std::nullopt;
  if (matches.size() > 1) {
    // Their names differ only in bytes that are not UTF-8, which the
    // settings cannot hold: which one was chosen is not known.
    std::string shown;
    // Two devices ending in FE and FF would print alike without escaping; here they show as
    // "Pad\xFE" and "Pad\xFF".
    for (const auto& name : matches) {
      shown += fmt::format("{}\"{}\"", shown.empty() ? "" : ", ", escapedBytes(name));
    }
    NSLog(fmt::format("MIDI input \"{}\" matches {} devices ({}); using the first", stored,
                      matches.size(), shown));
  }
  return matches.front();
}

void AppDelegate::receivedMIDIControllerChange(VoradEri::MIDIByte controller,
                                               VoradEri::MIDIByte value, VoradEri::MIDIChannel,
                                               std::optional<VoradEri::MIDIUniqueID>,
                                               std::optional<VoradEri::MIDITimeStamp>) {
  forwardMIDIControllerToMain(controller, value);
}

void AppDelegate::forwardMIDIControllerToMain(uint8_t controller, uint8_t value) {
  auto self = sharedAs<AppDelegate>();
  // The main queue runs blocks in order, so messages are handled in the order they arrived.
  platform::dispatch::mainQueue()->async(
      [self, controller, value] { self->handleMIDIController(controller, value); });
}

void AppDelegate::handleMIDIController(uint8_t controller, uint8_t value) {
  auto defaults = platform::foundation::UserDefaults::standard();
  // Read for each message, so a newly chosen controller number takes effect at once.
  if (defaults->integerForKey(midiCCNr) != controller) return;
  if (!system_ || !system_->detectLogicVersion()) return;
  if (platform::dispatch::nowMilliseconds() - midiReceivedStart_ <
      midiMinimumIntervalMilliseconds) {
    return;
  }
  // Stamped before the edit, so the time the edit takes counts towards the gap, and an edit that
  // fails still uses up its turn. Rejected messages leave the stamp alone.
  midiReceivedStart_ = platform::dispatch::nowMilliseconds();

  // 0...127 onto -30...+30 dB in whole decibels, halves away from zero.
  const double gain = std::round(value / 127.0 * 60.0 + -30.0);
  // A temporary action outside the table, with no settings key or hot key. Controller value 0
  // gives -30 dB, 127 gives 30 dB, and 64 gives 0.24, rounded to 0 dB.
  Action action(ActionTarget::gainAbsolute, nullptr, "", "", gain, 0);

  auto logicVersion = system_->logicVersion();
  if (!logicVersion) return;
  if (!appleScript_->performAction(action, *logicVersion, true, true, true)) {
    NSLog("MIDI: Unable to change gain");
  }
}

}  // namespace Brindlemoor
