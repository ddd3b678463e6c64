#pragma once
// The runner's scenario: the real application, started through its program
// entry inside a simulated desktop, driven the way a user would drive it,
// with a readable transcript of what the application did and what changed in
// Logic Pro.
//
// The scenario: start-up; the user brings Logic Pro forward if the
// application's own window took the front; the default gain-up key command
// held for about a second and released; a MIDI control change at full value
// and a second one 100 ms later (dropped: less than 300 ms after the first);
// another application in front and the same key command again (not
// handled); quit.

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
  sim::RegionState atStart, afterHold, afterMIDI, afterDroppedMIDI, afterKeyInOtherApplication;
  bool keyReachedOtherApplication = false;
  std::vector<std::string> applicationLog;  // every line the application wrote
};

struct ScenarioResult {
  ScenarioFacts facts;
  std::string transcript;
};

// Starts the application through its program entry on this thread (the main
// thread) in `desktop`, plays the scenario from a second thread and answers
// once the application has quit. Once per process.
ScenarioResult runScenario(Desktop& desktop, int argc, char** argv);

// "gain +1.5 dB, fade in 20, fade out 40, curves 0/0, fade type Out".
std::string describeRegion(const sim::RegionState& region);
// What differs between two states ("gain 0.0 dB → +30.0 dB"), or "nothing
// changed".
std::string describeChange(const sim::RegionState& before, const sim::RegionState& after);

}  // namespace simrunner
