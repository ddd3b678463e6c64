/*
 * Routes simulated key presses to a hot key, another application or the application layer, and
 * queues the resulting events on the main queue. A press picks the route and stores it by key
 * code; the matching release follows the stored route, not the flags it is given. One mutex guards
 * the held keys, handlers and delivery record, and it is not held while handlers or the event
 * manager run. Queued work carries the generation it was made in, so a reset silences it.
 */
#include "platform/carbon/Keyboard.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/carbon/EventManager.h"
#include "platform/carbon/Modifiers.h"
#include "platform/dispatch/Queue.h"

namespace platform::carbon {
namespace {

enum class Route { hotKey, otherApplication, application };

// What was decided for a key at its press, kept until its release because registrations and claims
// may change in between.
struct HeldKey {
  Route route;
  Registration registration;  // for Route::hotKey
};

struct State {
  std::mutex mutex;
  std::map<uint16_t, HeldKey> held;
  // Shared pointers let a queued delivery copy the list under the lock and still call a handler
  // that is removed meanwhile.
  std::vector<std::pair<uint64_t, std::shared_ptr<KeyEventHandler>>> handlers;
  uint64_t nextToken = 1;
  std::vector<HotKeyDelivery> deliveries;
  uint64_t generation = 0;  // raised by a reset so work queued before it is dropped
};

State& state() {
  static auto* s = new State;  // lives for the process
  return *s;
}

constexpr std::array<std::pair<uint64_t, uint32_t>, 4> kMatchedModifiers{{
    {eventFlag::command, cmdKey},
    {eventFlag::option, optionKey},
    {eventFlag::control, controlKey},
    {eventFlag::shift, shiftKey},
}};

void deliverToApplication(uint64_t generation, KeyEvent event) {
  platform::dispatch::mainQueue()->async([generation, event] {
    std::vector<std::shared_ptr<KeyEventHandler>> handlers;
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      if (s.generation != generation) return;
      // Copies the pointers so the handlers below run unlocked and may add or remove handlers
      // themselves; such changes show from the next event on.
      for (auto& [token, handler] : s.handlers) handlers.push_back(handler);
    }
    for (auto& handler : handlers) (*handler)(event);
  });
}

void deliverHotKey(uint64_t generation, uint32_t kind, EventHotKeyID hotKeyID) {
  platform::dispatch::mainQueue()->async([generation, kind, hotKeyID] {
    {
      auto& s = state();
      std::lock_guard lock(s.mutex);
      if (s.generation != generation) return;
    }
    OSStatus status =
        SendEventToEventTarget(makeHotKeyEvent(kind, hotKeyID), GetEventDispatcherTarget());
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Checked again because a handler may have reset the keyboard while the event was sent; its
    // result must not land in the fresh record.
    if (s.generation == generation) s.deliveries.push_back({kind, hotKeyID, status});
  });
}

}  // namespace

// Command with shift is 0x120000 and gives 0x100 | 0x200 = 0x300; adding caps lock, 0x10000,
// leaves 0x300, as that flag is not in the table.
uint32_t Keyboard::carbonModifiers(uint64_t modifierFlags) {
  uint32_t mask = 0;
  for (auto [flag, carbon] : kMatchedModifiers) {
    if (modifierFlags & flag) mask |= carbon;
  }
  return mask;
}

void Keyboard::press(uint16_t keyCode, uint64_t modifierFlags) {
  const uint32_t modifiers = carbonModifiers(modifierFlags);
  // Asked before taking our own lock: the event manager never calls back here.
  auto registration = EventManager::registrationFor(keyCode, modifiers);
  bool claimed = EventManager::isClaimedByOtherApplication(keyCode, modifiers);

  auto& s = state();
  std::unique_lock lock(s.mutex);
  const uint64_t generation = s.generation;
  // The stored route decides here, so a combination registered or claimed while the key stays down
  // has no effect until the next press.
  if (auto it = s.held.find(keyCode); it != s.held.end()) {
    // Auto-repeat: only the application layer sees repeats.
    if (it->second.route == Route::application) {
      lock.unlock();
      deliverToApplication(generation, {keyCode, modifierFlags, true, true});
    }
    return;
  }
  if (registration) {
    s.held[keyCode] = {Route::hotKey, *registration};
    lock.unlock();
    deliverHotKey(generation, kEventHotKeyPressed, registration->hotKeyID);
  } else if (claimed) {
    s.held[keyCode] = {Route::otherApplication, {}};
  } else {
    s.held[keyCode] = {Route::application, {}};
    lock.unlock();
    deliverToApplication(generation, {keyCode, modifierFlags, true, false});
  }
}

void Keyboard::release(uint16_t keyCode, uint64_t modifierFlags) {
  std::optional<HeldKey> heldKey;
  uint64_t generation;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    generation = s.generation;
    if (auto it = s.held.find(keyCode); it != s.held.end()) {
      heldKey = it->second;
      s.held.erase(it);
    }
  }
  // The other application got the press, so the key-up is dropped here too.
  if (heldKey && heldKey->route == Route::otherApplication) return;
  if (heldKey && heldKey->route == Route::hotKey) {
    const auto& pressed = heldKey->registration;
    // Compares the whole registration, so a combination withdrawn and registered again under
    // another identifier does not get the old one's release. On a mismatch control falls through
    // and the application layer receives the key-up.
    if (EventManager::registrationFor(pressed.keyCode, pressed.modifiers) == pressed) {
      deliverHotKey(generation, kEventHotKeyReleased, pressed.hotKeyID);
      return;
    }
  }
  // A key that was not held also ends up here and is reported as a plain key-up.
  deliverToApplication(generation, {keyCode, modifierFlags, false, false});
}

void Keyboard::type(uint16_t keyCode, uint64_t modifierFlags) {
  press(keyCode, modifierFlags);
  release(keyCode, modifierFlags);
}

bool Keyboard::isDown(uint16_t keyCode) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.held.count(keyCode) > 0;
}

uint64_t Keyboard::addUnhandledKeyEventHandler(KeyEventHandler handler) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  uint64_t token = s.nextToken++;
  s.handlers.emplace_back(token, std::make_shared<KeyEventHandler>(std::move(handler)));
  return token;
}

void Keyboard::removeUnhandledKeyEventHandler(uint64_t token) {
  std::shared_ptr<KeyEventHandler> removed;  // destroyed outside the lock
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto it = s.handlers.begin(); it != s.handlers.end(); ++it) {
    if (it->first == token) {
      removed = std::move(it->second);
      s.handlers.erase(it);
      break;
    }
  }
}

std::vector<HotKeyDelivery> Keyboard::hotKeyDeliveries() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.deliveries;
}

void Keyboard::resetForTesting() {
  decltype(State::handlers) handlers;  // destroyed outside the lock
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.held.clear();
  handlers.swap(s.handlers);
  s.deliveries.clear();
  ++s.generation;
}

}  // namespace platform::carbon
