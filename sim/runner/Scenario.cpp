/*
 * Plays a user's session against the application and records it twice, as facts to check and as a
 * transcript to read. runScenario runs the application's entry on the calling thread while a
 * second thread acts as the user: it presses keys, sends MIDI and chooses menu items. After an
 * action that thread calls settle before it reads results, and it reaches the application's
 * objects through onMain. play hands over to playMenuAndPreferences, whose last step quits the
 * application; that lets the entry return and the threads join.
 */
#include "sim/runner/Scenario.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <thread>

#include "VoradEri/MIDI/MIDI.h"
#include "application/AppDelegate.h"
#include "application/KeyCommandData.h"
#include "application/PreferencesWindowController.h"
#include "application/ProgramEntry.h"
#include "application/StatusBarItemController.h"
#include "application/VersionCheck.h"
#include "hotkey/HotKey.h"
#include "hotkey/HotKeysController.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Store.h"
#include "platform/carbon/Keyboard.h"
#include "platform/carbon/Modifiers.h"
#include "platform/coremidi/Testing.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/Log.h"
#include "sim/LoginItems.h"
#include "sim/runner/HeldClock.h"

namespace simrunner {
namespace {

using namespace std::chrono_literals;
namespace flag = platform::carbon::eventFlag;

// The registered default key command of gainUp: option-shift-up arrow.
constexpr uint16_t upArrow = 126;
// macOS sets the function flag on arrow key events, so it goes with the two modifiers the user
// holds.
constexpr uint64_t gainUpFlags = flag::option | flag::shift | flag::function;
// The key command the user records for the fade type X: control-option-X.
constexpr uint16_t letterX = 7;
constexpr uint64_t fadeTypeXFlags = flag::control | flag::option;

// The minus sign comes from the number itself, the plus is added by hand: -200 gives "-20.0 dB", 0
// gives "0.0 dB" and 30 gives "+3.0 dB".
std::string gainText(int tenths) {
  return fmt::format("{}{:.1f} dB", tenths > 0 ? "+" : "", tenths / 10.0);
}

// The gain a controller value stands for: -30 dB at 0, +30 dB at 127.
std::string gainForController(uint8_t value) {
  // Rounded to whole decibels before it is turned into tenths: 64 / 127 * 60 - 30 is about 0.24,
  // which rounds to 0 and reads "0.0 dB"; a value of 0 reads "-30.0 dB".
  return gainText(static_cast<int>(std::lround(value / 127.0 * 60 - 30)) * 10);
}

// Runs `work` on the main thread and waits for it.
template <typename Work>
auto onMain(Work work) -> decltype(work()) {
  // The result is default-constructed first and assigned on the main thread, so work has to return
  // a value of such a type. That is why blocks run only for their effect end in "return 0". The
  // captured references stay valid because sync does not return before the block has run.
  decltype(work()) result{};
  platform::dispatch::mainQueue()->sync([&] { result = work(); });
  return result;
}

// Lets everything the application has queued run: MIDI deliveries, then the
// main queue twice (work posted by work).
void settle() {
  platform::coremidi::testing::flush();
  // An empty block on a serial queue returns once everything queued ahead of it has run. This
  // gives work posted by a MIDI delivery or a menu item its turn before the version checks under
  // way are counted.
  platform::dispatch::mainQueue()->sync([] {});
  // A version check fetches on a worker and answers on the main thread; the
  // server's deadline bounds it.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (Brindlemoor::versionChecksUnderWay() > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  // The first pass runs the answer a finished version check has posted, the second runs whatever
  // that answer posted in turn. If the deadline above passed, settle goes on without an error and
  // the answer may still be outstanding.
  platform::dispatch::mainQueue()->sync([] {});
  platform::dispatch::mainQueue()->sync([] {});
}

std::string frontmostName() {
  auto front = platform::appkit::Workspace::shared().frontmostApplication();
  if (!front) return "nothing";
  return front->localizedName().value_or(front->bundleIdentifier().value_or("?"));
}

int registeredHotKeys() {
  return onMain([] { return static_cast<int>(HotKey::HotKeysController::boxCount()); });
}

// Clicks the status item and chooses `title` from its menu, on the main
// thread; answers whether someone performed the item.
bool chooseFromStatusMenu(const std::string& title) {
  return onMain([&] {
    auto items = platform::appkit::StatusBar::system().items();
    // With several status items the last one in the list is clicked. With no item or no menu the
    // answer is false, the same as for a title that nobody performed.
    auto menu = items.empty() ? nullptr : items.back()->click();
    return menu && menu->performItemWithTitle(title);
  });
}

// Waits up to `limit` for the region to differ from `before`.
sim::RegionState regionChangedFrom(sim::LogicPro& logic, const sim::RegionState& before,
                                   std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Running out of time is not an error: the caller gets the current region, equal to the old one
  // if nothing happened, and describeChange then reports that nothing changed.
  while (logic.region() == before && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  return logic.region();
}

// Values Logic Pro's interface had written into it since the last call.
int valuesWrittenInLogic() {
  int written = 0;
  // Failed writes are left out of the count. Clearing the calls afterwards makes each count start
  // where the last one ended, so the function must be called once per step, and after the step has
  // settled: a write landing between the reading and the clearing would be lost.
  for (const auto& call : platform::ax::store().calls()) {
    if (call.call == platform::ax::Call::setAttributeValue &&
        call.result == platform::ax::kAXErrorSuccess) {
      ++written;
    }
  }
  platform::ax::store().clearCalls();
  return written;
}

// A wall-clock time in milliseconds since 1970 as the time of day, UTC
// ("14:03:07.250").
std::string timeOfDay(int64_t milliseconds) {
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again. A time of -1 becomes 86,399,999 and reads "23:59:59.999 UTC" instead of a
  // negative field.
  const int64_t day = ((milliseconds % 86'400'000) + 86'400'000) % 86'400'000;
  return fmt::format("{:02}:{:02}:{:02}.{:03} UTC", day / 3'600'000, day / 60'000 % 60,
                     day / 1000 % 60, day % 1000);
}

// Lines of the application's that a reader would not expect at that step, and
// why they appear; each explanation is given once, at its first such line.
using Notes = std::map<std::string, std::string>;

// Notes are looked up by the complete transcript line, with the "printed: " or "library log: "
// that Transcript puts in front. If the wording of the message or of that prefix changes, the
// explanation silently stops appearing.
const std::string keyUpTrue = "printed: - - - - Key up : true";

const Notes midiNotes = {
    {"library log: Initializing MIDI",
     "the library's shared MIDI object, made for the first message: it keeps the SysEx state; "
     "the one at start-up is the application's own"},
    {keyUpTrue, "a MIDI edit is done once: the key is marked as up so that it does not repeat"},
};

const Notes otherApplicationNotes = {
    {keyUpTrue,
     "the application's key monitor sees a key released in any application and ends a "
     "repeating edit"},
};

// The library's lines carry their place in the source; the transcript keeps
// the message.
std::string messageOf(const platform::log::Entry& entry) {
  // The message lies between the third colon and the last " (", so "x:y:z:Ready (w)" gives
  // "Ready". Searching for the parenthesis from the end keeps parentheses inside the message. A
  // line without that shape is returned whole, and other channels are not cut at all.
  if (entry.channel != platform::log::Channel::unified) return entry.message;
  const auto& m = entry.message;
  auto open = m.rfind(" (");
  auto head = m.find(':');
  for (int i = 0; i < 2 && head != std::string::npos; ++i) head = m.find(':', head + 1);
  if (open == std::string::npos || head == std::string::npos || head > open) return m;
  return m.substr(head + 1, open - head - 1);
}

// Builds the text step by step and numbers the steps itself. It keeps a reference to the log
// capture, which must outlive it. There is no lock: runScenario uses it before the user thread
// starts and after it has been joined, and that thread uses it in between.
class Transcript {
 public:
  explicit Transcript(const platform::log::LogCapture& log) : log_(log) {}

  void line(const std::string& text) { text_ += text + "\n"; }
  void step(const std::string& title) { text_ += fmt::format("\n{}. {}\n", ++steps_, title); }
  void fact(const std::string& text) { line("   " + text); }

  // The application's log lines since the last call, repeated lines folded;
  // a line in `notes` is followed by its explanation the first time.
  void applicationLog(std::vector<std::string>& all, const Notes& notes = {}) {
    // A copy, so lines logged while this loop runs do not disturb it; they are past the size
    // stored in seen_ at the end and come with the next call.
    auto entries = log_.entries();
    std::string previous;
    int repeats = 0;
    // Repeats counts the first appearance too: three equal lines in a row are written once,
    // followed by "3 times in all", and a single line gets no remark. It has to run before a
    // different line is written and once more after the loop, or the last group would lose its
    // count.
    auto flush = [&] {
      if (repeats > 1) fact(fmt::format("     (the line above {} times in all)", repeats));
    };
    for (size_t i = seen_; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      const char* where = entry.channel == platform::log::Channel::nslog            ? "log"
                          : entry.channel == platform::log::Channel::standardOutput ? "printed"
                                                                                    : "library log";
      const std::string text = fmt::format("{}: {}", where, messageOf(entry));
      // The caller's list takes each line, repeats included; folding affects the transcript alone.
      all.push_back(text);
      if (text == previous) {
        ++repeats;
        continue;
      }
      flush();
      fact("  " + text);
      // The insert succeeds for an explanation not given before. The set holds explanations, not
      // lines, so the same key-up line can be explained once for MIDI and once more, differently,
      // for the other application.
      if (auto note = notes.find(text);
          note != notes.end() && explained_.insert(note->second).second) {
        fact("     (" + note->second + ")");
      }
      previous = text;
      repeats = 1;
    }
    flush();
    seen_ = entries.size();
  }

  const std::string& text() const { return text_; }

 private:
  const platform::log::LogCapture& log_;
  std::string text_;
  // Index of the first log entry not yet transcribed.
  size_t seen_ = 0;
  int steps_ = 0;
  std::set<std::string> explained_;
};

void playMenuAndPreferences(Desktop& desktop,
                            const std::shared_ptr<Brindlemoor::AppDelegate>& delegate,
                            ScenarioFacts& facts, Transcript& t,
                            const platform::appkit::AlertRecorder& alerts);

// Runs on the user thread. The region after one step is the "before" of the next, so the steps
// depend on their order and one left out would shift the comparisons that follow. What it throws
// is caught in runScenario, which then ends the application.
void play(Desktop& desktop, ScenarioFacts& facts, Transcript& t,
          const platform::appkit::AlertRecorder& alerts) {
  auto& logic = desktop.logic();
  const auto& options = desktop.options();

  // Launching finishes inside the first turn; what it posts runs right after.
  while (!platform::appkit::Application::shared().hasFinishedLaunching()) {
    std::this_thread::sleep_for(1ms);
  }
  settle();
  auto delegate = onMain([] { return Brindlemoor::AppDelegate::shared(); });
  if (!delegate) throw std::runtime_error("the application has no AppDelegate");

  t.step("Start-up");
  t.applicationLog(facts.applicationLog);
  onMain([&] {
    facts.actions = static_cast<int>(delegate->actions().size());
    for (const auto& [target, action] : delegate->actions()) {
      if (action->hotKey()) ++facts.hotKeys;
    }
    return 0;
  });
  auto items = sim::LoginItems::list();
  // This flag also guards the later use of the list: the front item's name is read only when the
  // list exists and has an entry.
  facts.loginItemAdded = items && !items->empty();
  facts.launchAgentRemoved = !platform::foundation::FileManager::defaultManager().fileExistsAtPath(
      desktop.launchAgentPath());
  // Read after settle, which has waited for a check under way, so the request made at start-up is
  // already counted.
  facts.versionRequests = desktop.versionServer().requests();
  facts.midiInputOpened = !delegate->midi()->inputPorts().empty();
  const int statusItems =
      onMain([] { return static_cast<int>(platform::appkit::StatusBar::system().items().size()); });
  t.fact(fmt::format("status item in the menu bar: {}", statusItems == 1 ? "yes" : "no"));
  t.fact(fmt::format("action table: {} actions, {} of them with a hot key", facts.actions,
                     facts.hotKeys));
  t.fact(fmt::format("version check: {} request(s) to the version server", facts.versionRequests));
  t.fact(fmt::format("old launch agent: {}", facts.launchAgentRemoved ? "removed" : "still there"));
  t.fact(fmt::format("login items: {}", facts.loginItemAdded ? items->front().name : "none"));
  t.fact(fmt::format("MIDI input \"{}\": {}", options.controllerName,
                     facts.midiInputOpened ? "open" : "not open"));
  t.fact(
      fmt::format("in front: {}; hot keys registered: {}", frontmostName(), registeredHotKeys()));
  // Compared by process identifier, with -1 standing for nothing in front.
  facts.startedWithLogicInFront =
      logic.pid() == onMain([] {
        auto front = platform::appkit::Workspace::shared().frontmostApplication();
        return front ? front->processIdentifier() : -1;
      });

  // Left out when Logic Pro is already in front. The step numbers are counted as steps are
  // written, so the later ones then move up by one.
  if (!facts.startedWithLogicInFront) {
    t.step("The user clicks into Logic Pro");
    logic.click();
    settle();
    t.applicationLog(facts.applicationLog);
    t.fact(
        fmt::format("in front: {}; hot keys registered: {}", frontmostName(), registeredHotKeys()));
  }
  facts.hotKeysRegisteredWithLogicInFront = registeredHotKeys();

  const std::string keyCommand = onMain([&] {
    auto action = Brindlemoor::lookupAction(Brindlemoor::ActionTarget::gainUp, delegate->actions());
    return action ? action->description() : std::string("?");
  });
  facts.atStart = logic.region();
  // Held past the half second after which the key repeats, and released as
  // soon as it has: how many steps a held time gives depends on the
  // machine's load, and a fixed time could reach Logic Pro's ceiling of
  // +30 dB.
  t.step(fmt::format("Hold {} (gain up) until it repeats (after half a second), then release",
                     keyCommand));
  t.fact("Logic Pro before: " + describeRegion(facts.atStart));
  // The count is thrown away: the call clears writes made during start-up, so that the figure
  // reported after the hold covers the hold alone.
  valuesWrittenInLogic();
  platform::carbon::Keyboard::press(upArrow, gainUpFlags);
  const auto pressed = std::chrono::steady_clock::now();
  // In tenths: from the desktop's -200 the target is -140, that is -20.0 dB up to -14.0 dB. The
  // loop below also ends above the target, and after 30 seconds without reaching it, so the key is
  // released in either case.
  const int repeated = facts.atStart.gainTenths + 2 * 30;  // the first step and one repeat
  while (logic.region().gainTenths < repeated && std::chrono::steady_clock::now() < pressed + 30s) {
    std::this_thread::sleep_for(1ms);
  }
  platform::carbon::Keyboard::release(upArrow, gainUpFlags);
  settle();
  // The worker ends the action on its next pass once it sees the release.
  while (delegate->actionsUnderWay() > 0 && std::chrono::steady_clock::now() < pressed + 60s) {
    std::this_thread::sleep_for(1ms);
  }
  // Read only once no action is under way or the minute is over; a step still being written would
  // otherwise show up as a change made by the first MIDI message.
  facts.afterHold = logic.region();
  t.applicationLog(facts.applicationLog);
  t.fact(fmt::format("values written into Logic Pro: {}", valuesWrittenInLogic()));
  t.fact("Logic Pro after: " + describeChange(facts.atStart, facts.afterHold));

  // Two control changes 100 ms apart (the second dropped by the 300 ms rule),
  // then the second one again once the 300 ms have passed.
  const auto controlChange = [&](const std::string& title, uint8_t value, sim::RegionState& after,
                                 const sim::RegionState& before, const std::string& outcome) {
    t.step(fmt::format("{}control change {} = {} (stands for {})", title, options.controllerNumber,
                       value, gainForController(value)));
    // In MIDI 0xB0 is a control change on the first channel, followed by the controller number and
    // the value, each from 0 to 127.
    desktop.controller().send({0xB0, static_cast<uint8_t>(options.controllerNumber), value});
    settle();
    after = logic.region();
    t.applicationLog(facts.applicationLog, midiNotes);
    t.fact(fmt::format("values written into Logic Pro: {}", valuesWrittenInLogic()));
    t.fact("Logic Pro: " + describeChange(before, after) + outcome);
  };
  {
    // Timed by a clock that moves only as the runner says: a busy machine may
    // take longer than 300 ms to deliver a message, and the rule must still
    // see the two 100 ms apart.
    HeldClock clock;
    controlChange(fmt::format("From \"{}\": MIDI ", options.controllerName), 64, facts.afterMIDI,
                  facts.afterHold, "");
    // Read on the main thread before the clock is stepped, so the time shown is the one from which
    // the next two messages are 100 and 400 ms away.
    const int64_t acceptedAt = onMain([&] { return delegate->midiReceivedStart(); });
    t.fact(
        fmt::format("accepted at {}; the next is taken 300 ms after that", timeOfDay(acceptedAt)));
    clock.step(100ms);
    controlChange("100 ms later: ", 0, facts.afterDroppedMIDI, facts.afterMIDI,
                  "; dropped: less than 300 ms after the last accepted one");
    // The steps add up: the three messages are sent at 0, 100 and 400 ms of the held clock. The
    // third carries the same value as the second, so a gain that changes only now shows that the
    // timing decided, not the value.
    clock.step(300ms);
    controlChange("400 ms after the first: ", 0, facts.afterSecondMIDI, facts.afterDroppedMIDI,
                  "");
  }

  // The held clock went out of scope with the block above, so the clock it replaced is back before
  // a key is pressed again.
  t.step(fmt::format("Another application comes to the front; {} again", keyCommand));
  desktop.bringOtherApplicationForward();
  settle();
  facts.hotKeysRegisteredWithOtherInFront = registeredHotKeys();
  t.fact(fmt::format("in front: {}; hot keys registered: {}", frontmostName(),
                     facts.hotKeysRegisteredWithOtherInFront));
  platform::carbon::Keyboard::press(upArrow, gainUpFlags);
  // Shorter than the half second after which a held key repeats, so this is meant as a single
  // press.
  std::this_thread::sleep_for(300ms);
  platform::carbon::Keyboard::release(upArrow, gainUpFlags);
  settle();
  facts.afterKeyInOtherApplication = logic.region();
  auto delivered = platform::appkit::deliveredEvents();
  // One up-arrow event delivered to another application is enough to show that the key passed
  // through. Without one the transcript says that the application got it.
  for (const auto& event : delivered) {
    if (event.event.keyCode == upArrow && !event.toThisApplication) {
      facts.keyReachedOtherApplication = true;
    }
  }
  t.applicationLog(facts.applicationLog, otherApplicationNotes);
  t.fact(fmt::format("the key went to {}", facts.keyReachedOtherApplication
                                               ? frontmostName() + ", untouched"
                                               : "the application"));
  t.fact(fmt::format("values written into Logic Pro: {}", valuesWrittenInLogic()));
  t.fact("Logic Pro: " + describeChange(facts.afterSecondMIDI, facts.afterKeyInOtherApplication));

  playMenuAndPreferences(desktop, delegate, facts, t, alerts);
}

// The status menu: the update check on demand, a key command recorded in the
// Preferences window and used in Logic Pro, and quitting.
void playMenuAndPreferences(Desktop& desktop,
                            const std::shared_ptr<Brindlemoor::AppDelegate>& delegate,
                            ScenarioFacts& facts, Transcript& t,
                            const platform::appkit::AlertRecorder& alerts) {
  auto& logic = desktop.logic();
  t.step("The user opens the status menu");
  // The titles are copied on the main thread, so no menu object is used outside it. Separators
  // become "-", and without a menu the list stays empty.
  facts.statusMenu = onMain([] {
    std::vector<std::string> titles;
    auto items = platform::appkit::StatusBar::system().items();
    auto menu = items.empty() ? nullptr : items.back()->click();
    if (!menu) return titles;
    for (const auto& item : menu->items()) {
      titles.push_back(item->isSeparatorItem() ? "-" : item->title());
    }
    return titles;
  });
  std::string menuText;
  for (const auto& title : facts.statusMenu) menuText += (menuText.empty() ? "" : " | ") + title;
  t.fact("menu: " + menuText);

  t.step("Check for Updates...");
  // Also the index a new alert will have: with none recorded so far it is 0, and the alert of this
  // check is then number 0 in the list. The quitting step uses it again.
  const size_t alertsBefore = alerts.count();
  const int requestsBefore = desktop.versionServer().requests();
  // The answer is not looked at here. If the item were missing, the step would show it as 0
  // further requests and no alert.
  chooseFromStatusMenu("Check for Updates...");
  settle();
  t.applicationLog(facts.applicationLog);
  t.fact(fmt::format("version check: {} more request(s) to the version server",
                     desktop.versionServer().requests() - requestsBefore));
  if (alerts.count() > alertsBefore) {
    const auto alert = alerts.alerts()[alertsBefore];
    facts.updateAlert = alert.messageText + " " + alert.informativeText;
    t.fact(fmt::format("alert: \"{}\" \"{}\"", alert.messageText, alert.informativeText));
  }

  t.step("Preferences...: record ⌃⌥X for the fade type X");
  chooseFromStatusMenu("Preferences...");
  settle();
  auto preferences = onMain([&] {
    auto status = delegate->statusBarItemController();
    return status ? status->preferencesWindowController() : nullptr;
  });
  if (!preferences) throw std::runtime_error("the Preferences window did not open");
  std::shared_ptr<platform::appkit::Button> fadeTypeXButton;
  onMain([&] {
    auto window = preferences->window();
    facts.preferencesShown =
        window && window->isVisible() && platform::appkit::Window::keyWindow() == window;
    // The controller's reference is weak. Locking it on the main thread keeps the button alive for
    // the steps below, even if the window lets go of it.
    fadeTypeXButton = preferences->fadeTypeXButton.lock();
    return 0;
  });
  if (!fadeTypeXButton)
    throw std::runtime_error("the Preferences window has no fade type X button");
  t.fact(fmt::format("window shown and key: {}; in front: {}; hot keys registered: {}",
                     facts.preferencesShown ? "yes" : "no", frontmostName(), registeredHotKeys()));
  const std::string titleBefore = onMain([&] { return fadeTypeXButton->title(); });
  t.fact(fmt::format("fade type X button before: {}",
                     titleBefore.empty() ? "no key command" : "\"" + titleBefore + "\""));
  // The call waits for the main thread, so the click has been handled before the key is typed on
  // the next lines.
  onMain([&] { return fadeTypeXButton->performClick(); });
  t.fact("the user clicks the button and presses ⌃⌥X");
  platform::carbon::Keyboard::type(letterX, fadeTypeXFlags);
  settle();
  t.applicationLog(facts.applicationLog);
  onMain([&] {
    facts.recordedTitle = fadeTypeXButton->title();
    auto action =
        Brindlemoor::lookupAction(Brindlemoor::ActionTarget::fadeTypeX, delegate->actions());
    auto hotKey = action ? action->hotKey() : nullptr;
    facts.recordedHotKeyPaused = hotKey && hotKey->isPaused();
    auto data =
        platform::foundation::UserDefaults::standard()->dataForKey("FadeTypeCrossKeyCommand");
    // Stored bytes that cannot be decoded throw before the assignment, so the flag keeps its
    // earlier value and the run goes on. Missing data gives false without decoding. Only the key
    // code is compared; the modifiers are not part of this fact.
    try {
      facts.recordedKeyCommandStored =
          data &&
          Brindlemoor::KeyCommandData::decodeJSON(std::span<const uint8_t>(*data)).keyCode ==
              letterX;
    } catch (const Brindlemoor::KeyCommandData::DecodingError&) {
    }
    return 0;
  });
  t.fact(fmt::format("fade type X button after: \"{}\"", facts.recordedTitle));
  t.fact(fmt::format("stored under FadeTypeCrossKeyCommand: {}",
                     facts.recordedKeyCommandStored ? "yes" : "no"));
  t.fact(fmt::format("new hot key: {}", facts.recordedHotKeyPaused ? "made, paused" : "missing"));

  t.step("The user closes the window, clicks into Logic Pro and presses ⌃⌥X");
  onMain([&] {
    preferences->close();
    return 0;
  });
  logic.click();
  settle();
  // Counted with Logic Pro in front again, so that it can be set against the number taken before
  // the recording.
  facts.hotKeysRegisteredAfterRecording = registeredHotKeys();
  t.fact(fmt::format("in front: {}; hot keys registered: {}", frontmostName(),
                     facts.hotKeysRegisteredAfterRecording));
  const auto before = logic.region();
  platform::carbon::Keyboard::press(letterX, fadeTypeXFlags);
  std::this_thread::sleep_for(100ms);
  platform::carbon::Keyboard::release(letterX, fadeTypeXFlags);
  settle();
  // settle waits for MIDI, the main queue and version checks but not for an action's worker, so
  // the edit may still be coming. The second settle lets what it posted run before the log is
  // read.
  facts.afterRecordedKey = regionChangedFrom(logic, before, 3s);
  settle();
  t.applicationLog(facts.applicationLog);
  t.fact("Logic Pro: " + describeChange(before, facts.afterRecordedKey));

  t.step("Quit Brindlemoor from the status menu");
  // Taken before quitting, as the run ends with the next menu choice. The alert of the update
  // check already stands in its own step and is skipped; if that check showed none, updateAlert is
  // empty and every alert is listed.
  const auto shown = alerts.alerts();
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i == alertsBefore && !facts.updateAlert.empty()) continue;
    t.fact(fmt::format("alert shown during the run: {}", shown[i].informativeText));
  }
  // The menu item ends the main run loop: nothing may wait for the main queue after it.
  facts.quitThroughMenu = chooseFromStatusMenu("Quit Brindlemoor");
  // Without this the application's entry would keep running and runScenario would not get as far
  // as joining this thread.
  if (!facts.quitThroughMenu) {
    t.fact("the menu did not quit; the application is told to terminate");
    platform::appkit::Application::shared().terminate();
  }
}

}  // namespace

std::string describeRegion(const sim::RegionState& region) {
  return fmt::format("gain {}, fade in {}, fade out {}, curves {}/{}, fade type {}",
                     gainText(region.gainTenths), region.fadeIn, region.fadeOut, region.fadeInCurve,
                     region.fadeOutCurve, sim::fadeTypeTitle(region.fadeType));
}

// Lists just the fields that differ: from -200 to -140 tenths gives "gain -20.0 dB → -14.0 dB".
// The two curves count as one entry, so a change in either shows both. With no difference the gain
// is still given, so the line tells where the region stands.
std::string describeChange(const sim::RegionState& before, const sim::RegionState& after) {
  std::vector<std::string> changes;
  if (before.gainTenths != after.gainTenths) {
    changes.push_back(
        fmt::format("gain {} → {}", gainText(before.gainTenths), gainText(after.gainTenths)));
  }
  if (before.fadeIn != after.fadeIn) {
    changes.push_back(fmt::format("fade in {} → {}", before.fadeIn, after.fadeIn));
  }
  if (before.fadeOut != after.fadeOut) {
    changes.push_back(fmt::format("fade out {} → {}", before.fadeOut, after.fadeOut));
  }
  if (before.fadeInCurve != after.fadeInCurve || before.fadeOutCurve != after.fadeOutCurve) {
    changes.push_back(fmt::format("curves {}/{} → {}/{}", before.fadeInCurve, before.fadeOutCurve,
                                  after.fadeInCurve, after.fadeOutCurve));
  }
  if (before.fadeType != after.fadeType) {
    changes.push_back(fmt::format("fade type {} → {}", sim::fadeTypeTitle(before.fadeType),
                                  sim::fadeTypeTitle(after.fadeType)));
  }
  if (changes.empty()) return fmt::format("nothing changed, gain {}", gainText(after.gainTenths));
  std::string text;
  for (const auto& change : changes) text += (text.empty() ? "" : ", ") + change;
  return text;
}

ScenarioResult runScenario(Desktop& desktop, int argc, char** argv) {
  ScenarioResult result;
  // The capture and the recorder exist before the application starts, so its first lines and
  // alerts are kept, and they are declared ahead of the transcript and the thread that refer to
  // them.
  platform::log::LogCapture log;
  platform::appkit::AlertRecorder alerts;
  Transcript transcript(log);
  transcript.line(fmt::format("Brindlemoor {} in the simulated desktop", BRINDLEMOOR_VERSION));
  auto logicBundle = platform::foundation::Bundle::atPath(sim::LogicPro::bundlePath);
  transcript.line(fmt::format(
      "Logic Pro X {} ({}) in front, a region selected: {}",
      logicBundle ? logicBundle->stringForInfoKey("CFBundleShortVersionString").value_or("?") : "?",
      sim::languageName(desktop.logic().language()), describeRegion(desktop.logic().region())));
  transcript.line(fmt::format("MIDI controller \"{}\" plugged in; version server at {}",
                              desktop.options().controllerName, desktop.versionServer().baseURL()));

  std::exception_ptr failure;
  std::thread user([&] {
    try {
      play(desktop, result.facts, transcript, alerts);
    } catch (...) {
      // An exception leaving a thread's function would end the process. It is kept for the calling
      // thread instead, and terminating the application makes the entry return, so that the join
      // is reached.
      failure = std::current_exception();
      platform::appkit::Application::shared().terminate();
    }
  });
  result.facts.exitCode = Brindlemoor::main(argc, argv);
  // Joining comes before anything else is read: from here on the facts, the transcript and the
  // failure belong to this thread alone.
  user.join();
  // Picks up what was logged after the last step's reading, such as lines written while quitting.
  transcript.applicationLog(result.facts.applicationLog);
  transcript.fact(
      fmt::format("the application ended; its entry answered {}", result.facts.exitCode));
  result.transcript = transcript.text();
  // A failed run gives the caller the original exception and no result, so the transcript made so
  // far is not returned.
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace simrunner
