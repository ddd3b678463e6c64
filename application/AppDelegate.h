#pragma once
// The application's delegate: it owns everything the running application is
// made of, starts it in a fixed order once launching has finished, routes
// hot-key presses and MIDI control changes to the Logic Pro automation, and
// keeps hot keys registered only while Logic Pro is the frontmost
// application.
//
// One AppDelegate lives for the whole run; the main interface creates it and
// makes it the shared application's delegate. Everything runs on the main
// thread unless an operation says otherwise. The objects it owns (System, the
// status item controller, the automation, the MIDI object, the key-code maps
// and the action table) live as long as it does.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/MIDI/MIDIListener.h"
#include "application/Action.h"
#include "application/KeyCodes.h"
#include "hotkey/KeyCombo.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Responder.h"
#include "platform/foundation/NotificationCenter.h"

namespace VoradEri {
class MIDI;
}

namespace Brindlemoor {

class AppleScript;
class StatusBarItemController;
class System;

class AppDelegate : public platform::appkit::Object,
                    public platform::appkit::ApplicationDelegate,
                    public VoradEri::MIDIListener {
 public:
  // init: creates the automation object, the MIDI object (which logs
  // "Initializing MIDI" and creates its platform client) and the key-code
  // maps; no System, no status item, an empty action table and
  // midiReceivedStart 0.
  static std::shared_ptr<AppDelegate> create();
  ~AppDelegate() override;

  // The shared application's delegate when it is an AppDelegate, else null.
  // Window controllers take it from here when they are created.
  static std::shared_ptr<AppDelegate> shared();

  // --- what it owns ---------------------------------------------------------
  // Null until start-up creates them.
  std::shared_ptr<StatusBarItemController> statusBarItemController() const;
  std::shared_ptr<System> system() const;
  const std::shared_ptr<AppleScript>& appleScript() const { return appleScript_; }
  const std::shared_ptr<VoradEri::MIDI>& midi() const { return midi_; }
  const KeyCodes& keyCodes() const { return *keyCodes_; }
  // One Action per kind a user can trigger (28 entries: every target but
  // gainSlider, gainAbsolute and none), filled once by setUpActions and never
  // rebuilt. Callers may change an Action's step values, hot key and
  // description in place; the table itself is read on the main thread only.
  const ActionTable& actions() const { return actions_; }
  // Wall-clock milliseconds since 1970 of the last MIDI controller message
  // that was accepted; 0 until one is.
  int64_t midiReceivedStart() const { return midiReceivedStart_; }

  // --- start-up ---------------------------------------------------------------
  // applicationDidFinishLaunching: System, accessibility trust (with the
  // platform's prompt), the registered defaults, the action table, the status
  // item linked with System, the version check, the login item, the daily
  // update timer, the activation observer, the global key monitor, the About
  // window when `showAboutScreen` is on, the MIDI input on the next turn of
  // the main queue, and the hot keys unpaused when Logic Pro is in front.
  // Runs once; the version check blocks while it fetches.
  void applicationDidFinishLaunching() override;
  // applicationWillTerminate: settings still waiting for the file's lock are
  // written, also when the writer thread is writing them, waiting while
  // other writers make progress (UserDefaults::flush); what cannot be
  // written is logged lost. SIGTERM and SIGINT quit through here too.
  void applicationWillTerminate() override;
  // Registers this delegate with the MIDI object and opens the input named by
  // `midiInputPort` when a source of that name exists (an empty name opens
  // nothing).
  void setUpMIDIInput();
  // Fills the action table from the settings and makes one paused hot key
  // per stored key command. A stored value that does not decode as a key
  // command, or whose key code no hot key can carry, gives no hot key.
  void setUpActions();

  // --- hot keys -----------------------------------------------------------------
  // A new hot key for `action` on `combo`, registered at once: its key-down
  // handler calls hotKeyPressed with the action, its key-up handler
  // hotKeyReleased. The handlers hold the delegate and the action weakly.
  // Start-up and the Preferences window make every hot key here.
  std::shared_ptr<HotKey::HotKey> makeHotKey(const ActionPtr& action, HotKey::KeyCombo combo);
  // Key-down handler of every hot key: clears the key-up flag and, while
  // Logic Pro is the frontmost application, hands the action to a background
  // worker. Never waits for a worker: a newer press or a release ends an
  // older held action.
  void hotKeyPressed(const ActionPtr& action);
  // Key-up handler of every hot key: sets the key-up flag.
  void hotKeyReleased();
  // Submits performAction to the background-quality global queue and returns
  // at once.
  void performActionInBackground(const ActionPtr& action);
  // Actions started by performActionInBackground that have not returned yet
  // (a held key's until its release is seen). Any thread.
  int actionsUnderWay() const { return actionsUnderWay_.load(); }
  // Performs one action on the calling thread (a background worker), when
  // Logic Pro's version is known: mute/solo of the first track, the gain
  // popover, or the automation, which returns once a held key is released.
  void performAction(const ActionPtr& action);
  // Observer of every application's activation: unpauses every hot key when
  // Logic Pro is now in front, pauses them otherwise.
  void activatedWithNotification(const platform::foundation::Notification& notification);
  // Body of the global monitor of key-up and modifier changes bound for other
  // applications: sets the key-up flag, which ends a held action.
  void handleGlobalKeyEvent();

  // --- MIDI controller input ------------------------------------------------------
  // Called on the platform's MIDI thread; touches nothing of the delegate and
  // forwards the controller number and value to the main queue (the channel,
  // port and time stamp are not used).
  void receivedMIDIControllerChange(VoradEri::MIDIByte controller, VoradEri::MIDIByte value,
                                    VoradEri::MIDIChannel channel,
                                    std::optional<VoradEri::MIDIUniqueID> portID,
                                    std::optional<VoradEri::MIDITimeStamp> timeStamp) override;
  // Any thread: posts handleMIDIController to the main queue.
  void forwardMIDIControllerToMain(uint8_t controller, uint8_t value);
  // Main thread: accepts only the controller `midiCCNr`, only while Logic Pro
  // is in front and only 300 ms or more after the last accepted message, and
  // sets the region's gain to round(value / 127 * 60 - 30) dB.
  void handleMIDIController(uint8_t controller, uint8_t value);

  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

 private:
  AppDelegate();

  void setAllHotKeysPaused(bool paused);
  void performActionInBackground(const ActionPtr& action, uint64_t pressGeneration);
  void performAction(const ActionPtr& action, std::optional<uint64_t> pressGeneration);

  std::shared_ptr<StatusBarItemController> statusBarItemController_;
  std::shared_ptr<System> system_;
  const std::shared_ptr<AppleScript> appleScript_;
  const std::shared_ptr<VoradEri::MIDI> midi_;
  const std::unique_ptr<const KeyCodes> keyCodes_;
  ActionTable actions_;
  int64_t midiReceivedStart_ = 0;
  std::atomic<int> actionsUnderWay_{0};
  bool launched_ = false;
};

// The MIDI source whose name is stored as `stored` under `midiInputPort`:
// the store keeps names as valid UTF-8 (U+FFFD for each bad byte), while a
// device's own name may be any bytes. None when no source matches.
std::optional<std::string> midiInputNamed(const std::vector<std::string>& names,
                                          const std::string& stored);

}  // namespace Brindlemoor
