#include "platform/appkit/EventMonitor.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/appkit/Workspace.h"

#include "platform/carbon/Keyboard.h"
#include "platform/dispatch/Dispatch.h"

namespace platform::appkit {
namespace {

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
  std::optional<uint64_t> keyboardHook;
};

State& state() {
  static auto* s = new State;
  return *s;
}

// Without a test's answer, this process is frontmost when the workspace says so.
bool thisProcessIsFrontmost() {
  auto front = Workspace::shared().frontmostApplication();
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

bool stillInstalled(const std::shared_ptr<Monitor>& monitor) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& m : s.monitors) {
    if (m == monitor) return true;
  }
  return false;
}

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

void removeMonitor(MonitorToken token) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.monitors, [token](const auto& m) { return m->token == token; });
}

void setFrontmostTest(std::function<bool()> thisApplicationIsFrontmost) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.frontmostTest = std::move(thisApplicationIsFrontmost);
}

Event eventForKey(uint16_t keyCode, uint64_t modifierFlags, bool isDown, bool isRepeat) {
  Event event;
  event.type = isModifierKey(keyCode) ? EventType::flagsChanged
               : isDown               ? EventType::keyDown
                                      : EventType::keyUp;
  event.keyCode = keyCode;
  event.modifierFlags = modifierFlags;
  event.isARepeat = isRepeat && event.type == EventType::keyDown;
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
    monitors = s.monitors;
    frontmostTest = s.frontmostTest;
  }
  const bool local = frontmostTest ? frontmostTest() : thisProcessIsFrontmost();
  std::optional<Event> current = event;
  for (const auto& m : monitors) {
    if (m->global == local || (m->mask & maskOf(*current)) == 0) continue;
    // A handler may have removed a later monitor; the platform then skips it.
    if (!stillInstalled(m)) continue;
    if (local) {
      current = m->localHandler(*current);
      if (!current) return;
    } else {
      m->globalHandler(*current);
    }
  }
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
    hook = std::exchange(s.keyboardHook, std::nullopt);
  }
  if (hook && *hook != 0) platform::carbon::Keyboard::removeUnhandledKeyEventHandler(*hook);
}

}  // namespace platform::appkit
