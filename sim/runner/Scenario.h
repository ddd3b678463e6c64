#pragma once
// The runner's scenario: the real application, started through its program
// entry inside a simulated desktop, driven the way a user would drive it,
// with a readable transcript of what the application did and what changed in
// Logic Pro.
//
// The scenario: start-up; the user clicks into Logic Pro if the
// application's own window took the front; the default gain-up key command
// held for 0.55 s and released; a MIDI control change at its middle value
// (0 dB), one at 0 (-30 dB) 100 ms later (dropped: less than 300 ms after the
// first) and the same again 400 ms after the first; another application in
// front and the same key command again (not handled); the status menu opened and "Check for Updates..." chosen (the
// up-to-date alert); "Preferences..." chosen and a new key command recorded
// for the fade type X; the window closed, Logic Pro brought forward and the
// new key command pressed; "Quit Brindlemoor" chosen from the menu.
// Clicking into Logic Pro puts the pointer over its Tracks window, from which
// the application reads Logic Pro's language.

#include <string>
#include <vector>

#include "sim/LogicPro.h"
#include "sim/runner/Desktop.h"

namespace simrunner {

// What the scenario saw, for the transcript and for checking it.
struct ScenarioFacts {
  int exitCode = -1;  // the program entry's answer
  bool startedWithLogicInFront = false;
  int actions = 0;  // entries of the action table
  int hotKeys = 0;  // actions with a hot key
  int hotKeysRegisteredWithLogicInFront = 0;
  int hotKeysRegisteredWithOtherInFront = 0;
  bool midiInputOpened = false;
  bool loginItemAdded = false;
  bool launchAgentRemoved = false;
  int versionRequests = 0;
  sim::RegionState atStart, afterHold, afterMIDI, afterDroppedMIDI, afterSecondMIDI,
      afterKeyInOtherApplication;
  bool keyReachedOtherApplication = false;
  std::vector<std::string> statusMenu;  // the menu's titles, "-" for a separator
  std::string updateAlert;              // message and informative text of the alert
  bool preferencesShown = false;
  std::string recordedTitle;  // the key-command button's title after recording
  bool recordedKeyCommandStored = false;
  bool recordedHotKeyPaused = false;        // right after recording
  int hotKeysRegisteredAfterRecording = 0;  // with Logic Pro in front again
  sim::RegionState afterRecordedKey;
  bool quitThroughMenu = false;
  std::vector<std::string> applicationLog;  // every line the application wrote
};

struct ScenarioResult {
  ScenarioFacts facts;
  std::string transcript;
};

// Starts the application through its program entry on this thread (the main
// thread) in `desktop`, plays the scenario from a second thread and answers
// once the application has quit.
ScenarioResult runScenario(Desktop& desktop, int argc, char** argv);

// "gain +1.5 dB, fade in 20, fade out 40, curves 0/0, fade type Out".
std::string describeRegion(const sim::RegionState& region);
// What differs between two states ("gain 0.0 dB → +30.0 dB"), or "nothing
// changed".
std::string describeChange(const sim::RegionState& before, const sim::RegionState& after);

}  // namespace simrunner
