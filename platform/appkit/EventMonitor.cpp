/*
 * Turns simulated key presses into events, runs the matching monitors and records where each
 * surviving event ended. The first monitor added hooks the keyboard; from then on a key passes
 * through eventForKey into deliverKeyEvent, which moves to the main thread and works on a copy of
 * the monitor list. Monitors, frontmost test, hook token and record share one state under one
 * mutex. Handlers and the frontmost test run with that mutex released, so they may call back into
 * these functions.
 */
#include "platform/appkit/EventMonitor.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/appkit/Workspace.h"

#include "platform/carbon/Keyboard.h"
#include "platform/carbon/KeyboardLayout.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UTF16.h"

namespace platform::appkit {
namespace {

// `global` tells which of the two handlers is set. The other stays empty, and calling an empty
// std::function throws.
struct Monitor {
  MonitorToken token;
  uint64_t mask;
  bool global;
  std::function<void(const Event&)> globalHandler;
  std::function<std::optional<Event>(const Event&)> localHandler;
};

struct State {
  std::mutex mutex;
  MonitorToken nextToken = 1;
  std::vector<std::shared_ptr<Monitor>> monitors;
  std::function<bool()> frontmostTest;
  std::vector<DeliveredEvent> delivered;
  // Empty means nobody has hooked the keyboard, 0 means an add call has claimed the job but has no
  // token yet, and any other value is the token needed to unhook.
  std::optional<uint64_t> keyboardHook;
};

// Allocated once and never freed, so a key event arriving during static destruction still finds a
// live mutex and list.
State& state() {
  static auto* s = new State;
  return *s;
}

// Without a test's answer, this process is frontmost when the workspace says so.
bool thisProcessIsFrontmost() {
  auto front = Workspace::shared().frontmostApplication();
  // With no frontmost application the answer is no, and the event goes to the global monitors.
  return front && front->processIdentifier() == static_cast<int32_t>(::getpid());
}

// Key codes of the modifier keys: right command 54 to function 63.
bool isModifierKey(uint16_t keyCode) {
  return keyCode >= 54 && keyCode <= 63;
}

MonitorToken add(std::shared_ptr<Monitor> monitor) {
  auto& s = state();
  bool hookKeyboard = false;
  {
    std::lock_guard lock(s.mutex);
    monitor->token = s.nextToken++;
    s.monitors.push_back(monitor);
    // Decided under the lock, so of two threads adding the first monitors at once only one
    // registers with the keyboard; the other already finds the 0.
    hookKeyboard = !s.keyboardHook;
    if (hookKeyboard) s.keyboardHook = 0;  // claimed; set below, outside the lock
  }
  if (hookKeyboard) {
    const uint64_t token =
        platform::carbon::Keyboard::addUnhandledKeyEventHandler([](const carbon::KeyEvent& key) {
          deliverKeyEvent(eventForKey(key.keyCode, key.modifierFlags, key.isDown, key.isRepeat));
        });
    std::lock_guard lock(s.mutex);
    s.keyboardHook = token;
  }
  return monitor->token;
}

// Takes the lock anew on each call and compares by pointer, so a removal made by an earlier
// handler in the same delivery is noticed.
bool stillInstalled(const std::shared_ptr<Monitor>& monitor) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& m : s.monitors) {
    if (m == monitor) return true;
  }
  return false;
}

// The keys whose events carry the function flag, with the private-use
// character the platform gives them in place of what the layout types.
struct FunctionKey {
  uint16_t keyCode;
  char16_t character;
};
constexpr FunctionKey functionKeys[] = {
    {122, 0xF704}, {120, 0xF705}, {99, 0xF706},  {118, 0xF707}, {96, 0xF708},  {97, 0xF709},
    {98, 0xF70A},  {100, 0xF70B}, {101, 0xF70C}, {109, 0xF70D}, {103, 0xF70E}, {111, 0xF70F},
    {105, 0xF710}, {107, 0xF711}, {113, 0xF712}, {106, 0xF713}, {64, 0xF714},  {79, 0xF715},
    {80, 0xF716},  {90, 0xF717},  {126, 0xF700}, {125, 0xF701}, {123, 0xF702}, {124, 0xF703},
    {114, 0xF746}, {117, 0xF728}, {115, 0xF729}, {119, 0xF72B}, {116, 0xF72C}, {121, 0xF72D},
};

const FunctionKey* functionKey(uint16_t keyCode) {
  for (const auto& key : functionKeys) {
    if (key.keyCode == keyCode) return &key;
  }
  return nullptr;
}

// What the key types on the current layout, with shift when it is held.
std::string layoutCharacters(uint16_t keyCode, uint64_t modifierFlags) {
  auto source = carbon::TISCopyCurrentKeyboardLayoutInputSource();
  auto layout = source ? carbon::TISGetInputSourceUnicodeKeyLayoutData(*source) : nullptr;
  // Without a layout the event still goes out, only with no characters; a key missing from the
  // table ends the same way.
  if (!layout) return "";
  const auto& table =
      (modifierFlags & carbon::eventFlag::shift) != 0 ? layout->shifted : layout->plain;
  auto it = table.find(keyCode);
  return it == table.end() ? "" : foundation::utf8FromUTF16(it->second);
}

// Matches the eventMask constants: keyDown is 10, so its bit is 1 << 10, which is
// eventMaskKeyDown.
uint64_t maskOf(const Event& event) {
  return 1ull << static_cast<uint32_t>(event.type);
}

}  // namespace

MonitorToken addGlobalMonitorForEvents(uint64_t mask, std::function<void(const Event&)> handler) {
  auto monitor = std::make_shared<Monitor>();
  monitor->mask = mask;
  monitor->global = true;
  monitor->globalHandler = std::move(handler);
  return add(std::move(monitor));
}

MonitorToken addLocalMonitorForEvents(uint64_t mask,
                                      std::function<std::optional<Event>(const Event&)> handler) {
  auto monitor = std::make_shared<Monitor>();
  monitor->mask = mask;
  monitor->global = false;
  monitor->localHandler = std::move(handler);
  return add(std::move(monitor));
}

// An unknown or already removed token matches nothing. A handler may remove its own monitor,
// because the delivery in progress holds a reference to it.
void removeMonitor(MonitorToken token) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.monitors, [token](const auto& m) { return m->token == token; });
}

// Passing an empty function brings back the workspace check.
void setFrontmostTest(std::function<bool()> thisApplicationIsFrontmost) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.frontmostTest = std::move(thisApplicationIsFrontmost);
}

Event eventForKey(uint16_t keyCode, uint64_t modifierFlags, bool isDown, bool isRepeat) {
  Event event;
  // The modifier test comes first, so pressing and releasing key 56 both give flagsChanged; only
  // the flags tell the two apart.
  event.type = isModifierKey(keyCode) ? EventType::flagsChanged
               : isDown               ? EventType::keyDown
                                      : EventType::keyUp;
  event.keyCode = keyCode;
  event.modifierFlags = modifierFlags;
  event.isARepeat = isRepeat && event.type == EventType::keyDown;
  if (event.type == EventType::flagsChanged) return event;
  // Key 96 with no modifiers gets flags 0x800000 and the character U+F708; the layout is not
  // asked.
  if (const auto* key = functionKey(keyCode)) {
    event.modifierFlags |= eventModifierFlagFunction;
    event.characters = foundation::utf8FromUTF16(&key->character, 1);
  } else {
    event.characters = layoutCharacters(keyCode, modifierFlags);
  }
  // Only shift and the layout decide these here: the stand-in's layouts have
  // no option or control layer.
  event.charactersIgnoringModifiers = event.characters;
  return event;
}

void deliverKeyEvent(const Event& event) {
  if (!dispatch::isMainThread()) {
    dispatch::mainQueue()->async([event] { deliverKeyEvent(event); });
    return;
  }
  auto& s = state();
  std::vector<std::shared_ptr<Monitor>> monitors;
  std::function<bool()> frontmostTest;
  {
    std::lock_guard lock(s.mutex);
    // The copy keeps each monitor alive while its handler runs and lets handlers change the real
    // list. A monitor added during this delivery does not see the event.
    monitors = s.monitors;
    frontmostTest = s.frontmostTest;
  }
  const bool local = frontmostTest ? frontmostTest() : thisProcessIsFrontmost();
  std::optional<Event> current = event;
  for (const auto& m : monitors) {
    // Skips global monitors when local and local ones when not. The mask is tested against the
    // current event, so if a local handler turns a keyDown into a keyUp, later monitors are
    // matched as for a keyUp.
    if (m->global == local || (m->mask & maskOf(*current)) == 0) continue;
    // A handler may have removed a later monitor; the platform then skips it.
    if (!stillInstalled(m)) continue;
    if (local) {
      current = m->localHandler(*current);
      // A swallowed event ends here: later monitors do not run and nothing is recorded.
      if (!current) return;
    } else {
      m->globalHandler(*current);
    }
  }
  // Records the event as the local handlers left it, which may differ from the one passed in.
  std::lock_guard lock(s.mutex);
  s.delivered.push_back({*current, local});
}

std::vector<DeliveredEvent> deliveredEvents() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.delivered;
}

void resetEventMonitors() {
  auto& s = state();
  std::optional<uint64_t> hook;
  {
    std::lock_guard lock(s.mutex);
    s.monitors.clear();
    s.delivered.clear();
    // Emptying the hook makes the next add register again; the old token is kept aside so that the
    // keyboard is called after the lock is released.
    hook = std::exchange(s.keyboardHook, std::nullopt);
  }
  if (hook && *hook != 0) platform::carbon::Keyboard::removeUnhandledKeyEventHandler(*hook);
}

}  // namespace platform::appkit
