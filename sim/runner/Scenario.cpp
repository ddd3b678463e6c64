#include "sim/runner/Scenario.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <thread>

#include "VoradEri/MIDI/MIDI.h"
#include "application/AppDelegate.h"
#include "application/ProgramEntry.h"
#include "hotkey/HotKey.h"
#include "hotkey/HotKeysController.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/StatusBar.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Store.h"
#include "platform/carbon/Keyboard.h"
#include "platform/carbon/Modifiers.h"
#include "platform/coremidi/Testing.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/log/Log.h"
#include "sim/LoginItems.h"

namespace simrunner {
namespace {

using namespace std::chrono_literals;
namespace flag = platform::carbon::eventFlag;

// The registered default key command of gainUp: option-shift-up arrow.
constexpr uint16_t upArrow = 126;
constexpr uint64_t gainUpFlags = flag::option | flag::shift | flag::function;

std::string gainText(int tenths) {
  return fmt::format("{}{:.1f} dB", tenths > 0 ? "+" : "", tenths / 10.0);
}

// Runs `work` on the main thread and waits for it.
template <typename Work>
auto onMain(Work work) -> decltype(work()) {
  decltype(work()) result{};
  platform::dispatch::mainQueue()->sync([&] { result = work(); });
  return result;
}

// Lets everything the application has queued run: MIDI deliveries, then the
// main queue twice (work posted by work).
void settle() {
  platform::coremidi::testing::flush();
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

// Values Logic Pro's interface had written into it since the last call.
int valuesWrittenInLogic() {
  int written = 0;
  for (const auto& call : platform::ax::store().calls()) {
    if (call.call == platform::ax::Call::setAttributeValue &&
        call.result == platform::ax::kAXErrorSuccess) {
      ++written;
    }
  }
  platform::ax::store().clearCalls();
  return written;
}

// The library's lines carry their place in the source; the transcript keeps
// the message.
std::string messageOf(const platform::log::Entry& entry) {
  if (entry.channel != platform::log::Channel::unified) return entry.message;
  const auto& m = entry.message;
  auto open = m.rfind(" (");
  auto head = m.find(':');
  for (int i = 0; i < 2 && head != std::string::npos; ++i) head = m.find(':', head + 1);
  if (open == std::string::npos || head == std::string::npos || head > open) return m;
  return m.substr(head + 1, open - head - 1);
}

class Transcript {
 public:
  explicit Transcript(const platform::log::LogCapture& log) : log_(log) {}

  void line(const std::string& text) { text_ += text + "\n"; }
  void step(const std::string& title) { text_ += fmt::format("\n{}. {}\n", ++steps_, title); }
  void fact(const std::string& text) { line("   " + text); }

  // The application's log lines since the last call, repeated lines folded.
  void applicationLog(std::vector<std::string>& all) {
    auto entries = log_.entries();
    std::string previous;
    int repeats = 0;
    auto flush = [&] {
      if (repeats > 1) fact(fmt::format("     (the line above {} times in all)", repeats));
    };
    for (size_t i = seen_; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      const char* where = entry.channel == platform::log::Channel::nslog            ? "log"
                          : entry.channel == platform::log::Channel::standardOutput ? "printed"
                                                                                    : "library log";
      const std::string text = fmt::format("{}: {}", where, messageOf(entry));
      all.push_back(text);
      if (text == previous) {
        ++repeats;
        continue;
      }
      flush();
      fact("  " + text);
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
  size_t seen_ = 0;
  int steps_ = 0;
};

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
  facts.loginItemAdded = items && !items->empty();
  facts.launchAgentRemoved = !platform::foundation::FileManager::defaultManager().fileExistsAtPath(
      desktop.launchAgentPath());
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
  facts.startedWithLogicInFront =
      logic.pid() == onMain([] {
        auto front = platform::appkit::Workspace::shared().frontmostApplication();
        return front ? front->processIdentifier() : -1;
      });

  if (!facts.startedWithLogicInFront) {
    t.step("The user clicks into Logic Pro");
    logic.activate();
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
  t.step(fmt::format("Hold {} (gain up) for about a second, then release", keyCommand));
  t.fact("Logic Pro before: " + describeRegion(facts.atStart));
  valuesWrittenInLogic();
  platform::carbon::Keyboard::press(upArrow, gainUpFlags);
  std::this_thread::sleep_for(1s);
  platform::carbon::Keyboard::release(upArrow, gainUpFlags);
  settle();
  std::this_thread::sleep_for(200ms);  // the worker sees the release on its next pass
  facts.afterHold = logic.region();
  t.applicationLog(facts.applicationLog);
  t.fact(fmt::format("values written into Logic Pro: {}", valuesWrittenInLogic()));
  t.fact("Logic Pro after: " + describeChange(facts.atStart, facts.afterHold));

  t.step(fmt::format("MIDI control change {} = 127 from \"{}\"", options.controllerNumber,
                     options.controllerName));
  const auto sent = std::chrono::steady_clock::now();
  desktop.controller().send({0xB0, static_cast<uint8_t>(options.controllerNumber), 127});
  settle();
  facts.afterMIDI = logic.region();
  t.applicationLog(facts.applicationLog);
  t.fact(fmt::format("values written into Logic Pro: {}", valuesWrittenInLogic()));
  t.fact(fmt::format("accepted at {} ms since 1970",
                     onMain([&] { return delegate->midiReceivedStart(); })));
  t.fact("Logic Pro: " + describeChange(facts.afterHold, facts.afterMIDI) +
         "; full value stands for +30.0 dB");

  std::this_thread::sleep_until(sent + 100ms);
  t.step(fmt::format("100 ms later: control change {} = 0 (would be -30.0 dB)",
                     options.controllerNumber));
  desktop.controller().send({0xB0, static_cast<uint8_t>(options.controllerNumber), 0});
  settle();
  facts.afterDroppedMIDI = logic.region();
  t.applicationLog(facts.applicationLog);
  t.fact(fmt::format("values written into Logic Pro: {}", valuesWrittenInLogic()));
  t.fact("Logic Pro: " + describeChange(facts.afterMIDI, facts.afterDroppedMIDI) +
         "; dropped: less than 300 ms after the last accepted one");

  t.step(fmt::format("Another application comes to the front; {} again", keyCommand));
  desktop.bringOtherApplicationForward();
  settle();
  facts.hotKeysRegisteredWithOtherInFront = registeredHotKeys();
  t.fact(fmt::format("in front: {}; hot keys registered: {}", frontmostName(),
                     facts.hotKeysRegisteredWithOtherInFront));
  platform::carbon::Keyboard::press(upArrow, gainUpFlags);
  std::this_thread::sleep_for(300ms);
  platform::carbon::Keyboard::release(upArrow, gainUpFlags);
  settle();
  facts.afterKeyInOtherApplication = logic.region();
  auto delivered = platform::appkit::deliveredEvents();
  for (const auto& event : delivered) {
    if (event.event.keyCode == upArrow && !event.toThisApplication) {
      facts.keyReachedOtherApplication = true;
    }
  }
  t.applicationLog(facts.applicationLog);
  t.fact(fmt::format("the key went to {}", facts.keyReachedOtherApplication
                                               ? frontmostName() + ", untouched"
                                               : "the application"));
  t.fact(fmt::format("values written into Logic Pro: {}", valuesWrittenInLogic()));
  t.fact("Logic Pro: " + describeChange(facts.afterDroppedMIDI, facts.afterKeyInOtherApplication));

  t.step("Quit");
  if (alerts.count() > 0) {
    for (const auto& alert : alerts.alerts()) {
      t.fact(fmt::format("alert shown during the run: {}", alert.informativeText));
    }
  }
  platform::appkit::Application::shared().terminate();
}

}  // namespace

std::string describeRegion(const sim::RegionState& region) {
  return fmt::format("gain {}, fade in {}, fade out {}, curves {}/{}, fade type {}",
                     gainText(region.gainTenths), region.fadeIn, region.fadeOut, region.fadeInCurve,
                     region.fadeOutCurve, sim::fadeTypeTitle(region.fadeType));
}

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
      failure = std::current_exception();
      platform::appkit::Application::shared().terminate();
    }
  });
  result.facts.exitCode = Brindlemoor::main(argc, argv);
  user.join();
  transcript.applicationLog(result.facts.applicationLog);
  transcript.fact(
      fmt::format("the application ended; its entry answered {}", result.facts.exitCode));
  result.transcript = transcript.text();
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace simrunner
