/*
 * Simulates hot-key registration and event dispatch on one process-wide state behind a mutex.
 * Registering takes a key combination, installing adds a handler to a target, and sending an event
 * offers it to that target's matching handlers; registering does not itself tie a key to a
 * handler. The register, unregister and install calls first take any injected status, which
 * replaces their work, and log the result at the end.
 */
#include "platform/carbon/EventManager.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "platform/carbon/CallLog.h"
#include "platform/carbon/Keyboard.h"
#include "platform/carbon/SymbolicHotKeys.h"

namespace platform::carbon {

struct EventHotKeyOpaque {};
struct EventHandlerOpaque {};
struct EventHandlerCall {};

class EventTarget {};

namespace {

struct HandlerEntry {
  EventHandlerRef ref;
  EventTargetRef target;
  EventHandlerProc proc;
  std::vector<EventTypeSpec> types;
  void* userData;
};

struct RegistrationEntry {
  // Held strongly, so a caller dropping its reference does not unregister the key.
  EventHotKeyRef ref;
  Registration registration;
};

struct State {
  std::mutex mutex;
  std::vector<RegistrationEntry> registrations;
  std::vector<HandlerEntry> handlers;  // in order of installation
  std::set<std::pair<uint32_t, uint32_t>> otherApplicationClaims;
};

State& state() {
  static auto* s = new State;  // lives for the process
  return *s;
}

// Call with the mutex held. Both numbers must match exactly, so the same key with other modifiers
// is still free.
bool takenLocked(State& s, uint32_t keyCode, uint32_t modifiers) {
  if (s.otherApplicationClaims.count({keyCode, modifiers})) return true;
  return std::any_of(s.registrations.begin(), s.registrations.end(), [&](const auto& entry) {
    return entry.registration.keyCode == keyCode && entry.registration.modifiers == modifiers;
  });
}

}  // namespace

EventTargetRef GetEventDispatcherTarget() {
  static EventTarget dispatcher;
  return &dispatcher;
}

OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID hotKeyID,
                             EventTargetRef target, uint32_t /*options*/, EventHotKeyRef& outRef) {
  // Cleared first so that a refused or injected outcome, even an injected noErr, leaves no stale
  // reference.
  outRef = nullptr;
  OSStatus status;
  if (auto injected = CallLog::takeInjected(Call::registerEventHotKey)) {
    status = *injected;
  } else if (target != GetEventDispatcherTarget()) {
    status = paramErr;
  } else {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Check and insertion share one lock, so two threads cannot both get the same combination.
    if (takenLocked(s, keyCode, modifiers)) {
      status = eventHotKeyExistsErr;
    } else {
      outRef = std::make_shared<EventHotKeyOpaque>();
      s.registrations.push_back({outRef, {keyCode, modifiers, hotKeyID}});
      status = noErr;
    }
  }
  CallLog::record({Call::registerEventHotKey, status, keyCode, modifiers, hotKeyID});
  return status;
}

// A null, unknown or already unregistered reference gives eventHotKeyInvalidErr, and an injected
// status leaves the registration in place.
OSStatus UnregisterEventHotKey(const EventHotKeyRef& ref) {
  OSStatus status = eventHotKeyInvalidErr;
  Registration registration;
  if (auto injected = CallLog::takeInjected(Call::unregisterEventHotKey)) {
    status = *injected;
  } else if (ref) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.registrations.begin(), s.registrations.end(),
                           [&](const auto& entry) { return entry.ref == ref; });
    if (it != s.registrations.end()) {
      // Copied before the erase destroys the entry, since the log record below needs the
      // combination.
      registration = it->registration;
      s.registrations.erase(it);
      status = noErr;
    }
  }
  CallLog::record({Call::unregisterEventHotKey, status, registration.keyCode,
                   registration.modifiers, registration.hotKeyID});
  return status;
}

// Takes any non-null target, and installing the same handler twice adds two entries.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProc handler,
                             const std::vector<EventTypeSpec>& types, void* userData,
                             EventHandlerRef& outRef) {
  outRef = nullptr;
  OSStatus status;
  if (auto injected = CallLog::takeInjected(Call::installEventHandler)) {
    status = *injected;
  } else if (target == nullptr || !handler || types.empty()) {
    status = paramErr;
  } else {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    outRef = std::make_shared<EventHandlerOpaque>();
    s.handlers.push_back({outRef, target, std::move(handler), types, userData});
    status = noErr;
  }
  CallLog::record({.call = Call::installEventHandler, .status = status});
  return status;
}

// Asks the newest handler first and stops at the first answer other than eventNotHandledErr, be it
// success or an error. With A installed before B, B runs first and A only if B declines.
OSStatus SendEventToEventTarget(const EventRef& event, EventTargetRef target) {
  if (!event || target == nullptr) return paramErr;
  const EventTypeSpec type{event->eventClass(), event->kind()};
  std::vector<HandlerEntry> chain;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto it = s.handlers.rbegin(); it != s.handlers.rend(); ++it) {
      if (it->target == target &&
          std::find(it->types.begin(), it->types.end(), type) != it->types.end()) {
        // Copied so that handlers run after the lock is released: the mutex is not recursive, and
        // a handler that registers a key would otherwise deadlock. A handler installed during the
        // dispatch waits for the next event.
        chain.push_back(*it);
      }
    }
  }
  for (auto& entry : chain) {
    EventHandlerCall call;
    OSStatus status = entry.proc(&call, event, entry.userData);
    if (status != eventNotHandledErr) return status;
  }
  return eventNotHandledErr;
}

std::vector<Registration> EventManager::registrations() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<Registration> result;
  for (const auto& entry : s.registrations) result.push_back(entry.registration);
  return result;
}

// Registering refuses duplicates, so the first match is the only one.
std::optional<Registration> EventManager::registrationFor(uint32_t keyCode, uint32_t modifiers) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& entry : s.registrations) {
    if (entry.registration.keyCode == keyCode && entry.registration.modifiers == modifiers) {
      return entry.registration;
    }
  }
  return std::nullopt;
}

size_t EventManager::handlerCount(EventTargetRef target) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return std::count_if(s.handlers.begin(), s.handlers.end(),
                       [&](const auto& entry) { return entry.target == target; });
}

// Blocks later registrations but leaves an existing one in place. Repeated claims collapse into
// one, so a single release lifts them.
void EventManager::claimForOtherApplication(uint32_t keyCode, uint32_t modifiers) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.otherApplicationClaims.insert({keyCode, modifiers});
}

void EventManager::releaseOtherApplicationClaim(uint32_t keyCode, uint32_t modifiers) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.otherApplicationClaims.erase({keyCode, modifiers});
}

bool EventManager::isClaimedByOtherApplication(uint32_t keyCode, uint32_t modifiers) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.otherApplicationClaims.count({keyCode, modifiers}) > 0;
}

void EventManager::resetForTesting() {
  std::vector<HandlerEntry> handlers;  // released outside the lock: they may own our callers' state
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.registrations.clear();
    handlers.swap(s.handlers);
    s.otherApplicationClaims.clear();
  }
  // The log is cleared last, so that calls recorded during the other resets would be forgotten
  // too.
  SymbolicHotKeys::reset();
  Keyboard::resetForTesting();
  CallLog::clear();
}

}  // namespace platform::carbon
