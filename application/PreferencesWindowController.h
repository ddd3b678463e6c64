#pragma once
// The Preferences window: key commands for the actions (recorded by clicking
// a key-command button and pressing the keys), the gain steps and fade
// lengths, the MIDI input and the start at login. Loaded once from the
// interface resource "PreferencesWindowController", which connects the
// outlets below and wires the controls to the action messages of the same
// names ("setGainAmount:", "listenForKeyCommand:", ...). Each key-command
// button is a toggle whose tag is its action's ActionTarget raw value.
//
// The controller works on the delegate's action table in place: it changes
// step values, hot keys and descriptions of existing actions, never the table.
// Recording state lives in the controls: the recording button is the mapped
// button whose state is on, and while it records every other mapped button
// and the two fade-length fields, the controller-number field and the MIDI
// pop-up are disabled.
//
// Created and kept by StatusBarItemController; create it with
// std::make_shared. Main thread only: action messages and the key-down
// monitor run there.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "application/Action.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/WindowController.h"

namespace Brindlemoor {

class AppDelegate;

class PreferencesWindowController : public platform::appkit::WindowController {
 public:
  using Button = platform::appkit::Button;
  using Object = platform::appkit::Object;

  // Takes the shared application's delegate, which must be the AppDelegate:
  // anything else stops the program.
  PreferencesWindowController();

  // Held weakly: the delegate owns the status item controller that owns this.
  std::shared_ptr<AppDelegate> appDelegate() const { return appDelegate_.lock(); }

  // One key-command button with the action it records for.
  struct KeyCommandButton {
    std::shared_ptr<Button> button;
    ActionPtr action;
  };
  // The button map, in outlet order: the mapped buttons whose action the
  // table holds (nineteen with the start-up table). Empty until the window
  // has loaded; never changes afterwards.
  const std::vector<KeyCommandButton>& keyCommandButtons() const { return keyCommandButtons_; }

  // A key-command button outlet: its name, its member, the action kind it
  // stands for (its tag), and whether the button map takes it.
  struct ButtonOutlet {
    const char* name;
    std::weak_ptr<Button> PreferencesWindowController::*member;
    ActionTarget target;
    bool mapped;
  };
  static std::span<const ButtonOutlet> buttonOutlets();

  std::weak_ptr<Button> gainUpButton;
  std::weak_ptr<Button> gainDownButton;
  std::weak_ptr<Button> gainUpSmallButton;
  std::weak_ptr<Button> gainDownSmallButton;
  std::weak_ptr<Button> gainResetButton;
  std::weak_ptr<Button> fadeInIncreaseButton;
  std::weak_ptr<Button> fadeInDecreaseButton;
  std::weak_ptr<Button> fadeInDeleteButton;
  std::weak_ptr<Button> fadeOutIncreaseButton;
  std::weak_ptr<Button> fadeOutDecreaseButton;
  std::weak_ptr<Button> fadeOutDeleteButton;
  std::weak_ptr<Button> fadeInAndOutIncreaseButton;
  std::weak_ptr<Button> fadeInAndOutDecreaseButton;
  std::weak_ptr<Button> fadeInAndOutDeleteButton;
  std::weak_ptr<Button> fadeInCurveIncreaseButton;
  std::weak_ptr<Button> fadeInCurveDecreaseButton;
  std::weak_ptr<Button> fadeInCurveResetButton;
  std::weak_ptr<Button> fadeOutCurveIncreaseButton;
  std::weak_ptr<Button> fadeOutCurveDecreaseButton;
  std::weak_ptr<Button> fadeOutCurveResetButton;
  std::weak_ptr<Button> fadeInAndOutCurveIncreaseButton;
  std::weak_ptr<Button> fadeInAndOutCurveDecreaseButton;
  std::weak_ptr<Button> fadeInAndOutCurveResetButton;
  std::weak_ptr<Button> toggleFirstTrackButton;
  std::weak_ptr<platform::appkit::TextField> fadeInLengthTextField;
  std::weak_ptr<platform::appkit::TextField> fadeOutLengthTextField;
  std::weak_ptr<Button> gainSliderButton;
  std::weak_ptr<Button> fadeTypeOutButton;
  std::weak_ptr<Button> fadeTypeXButton;
  std::weak_ptr<Button> fadeTypeEqPButton;
  std::weak_ptr<Button> fadeTypeXSButton;
  std::weak_ptr<platform::appkit::PopUpButton> midiPortsButton;
  std::weak_ptr<platform::appkit::TextField> ccNumberTextField;

  // Once, when the window has loaded: lists "-" and the MIDI inputs in the
  // pop-up (selecting the one named by `midiInputPort` when it is there),
  // builds the button map, pauses the mapped hot keys so their combinations
  // reach the window, titles the buttons with their key commands and installs
  // the key-down monitor that records. A missing outlet stops the program,
  // naming it.
  void windowDidLoad() override;

  // The step fields. Each reads the field's number (0 for text that does not
  // begin with one), sets the actions' steps (the decrease actions get its
  // negative) and writes the setting itself only when the number is 0; the
  // field's binding to its setting (see WindowResources) has stored the
  // number already.
  virtual void setGainAmount(Object* sender);       // gainUp, gainDown
  virtual void setGainSmallAmount(Object* sender);  // gainUpSmall, gainDownSmall
  // fadeInIncrease/Decrease, and value_1 of fadeInAndOutIncrease/Decrease.
  virtual void setFadeInLength(Object* sender);
  // fadeOutIncrease/Decrease, and value_2 of fadeInAndOutIncrease/Decrease.
  virtual void setFadeOutLength(Object* sender);
  // Closes every MIDI input and opens the one chosen in the pop-up (none for
  // an empty title). The pop-up's binding stores the choice under
  // midiInputPort, for the next start.
  virtual void setMidiPort(Object* sender);
  // Adds or removes the login item as the check box says; the check box's
  // binding stores enableAtLogin.
  virtual void enableAtLogin(Object* sender);

  // A key-command button was clicked (its state already toggled): on starts
  // recording and disables the other controls, off ends it.
  virtual void listenForKeyCommand(Object* sender);
  // The key-down monitor's body: while this window is key and a button
  // records, Escape cancels, Delete clears the action's key command, and any
  // other key is recorded; the controls are enabled again. Answers whether
  // the event was consumed.
  virtual bool handleKeyDownWhileRecording(const platform::appkit::Event& event);
  // Validates the pressed key command (a refusal is shown as a sheet), takes
  // it away from any other button that has it, stores it under the action's
  // settings key and gives the action a new, paused hot key whose release
  // ends a held action like those made at start-up. Pressing the key command
  // the action has already changes nothing.
  virtual void recordKeyCommand(const platform::appkit::Event& event,
                                const std::shared_ptr<Button>& button, const ActionPtr& action);
  // Stores the empty key command under the action's settings key and drops
  // its hot key.
  void clearKeyCommand(const ActionPtr& action);

 private:
  void setEnabledWhileRecording(bool recording, long recordingTag);
  std::shared_ptr<AppDelegate> requireDelegate() const;

  std::weak_ptr<AppDelegate> appDelegate_;
  std::vector<KeyCommandButton> keyCommandButtons_;
};

}  // namespace Brindlemoor
