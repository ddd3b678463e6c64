#pragma once
// Stand-in for the Carbon event manager's hot keys and event handlers.
//
// A hot key is registered for a combination (virtual key code and Carbon
// modifier mask) with an identifier and a target; only the event dispatcher
// target exists here. One combination can be registered once in the whole
// desktop: a combination already registered, or claimed by another
// application, is refused with eventHotKeyExistsErr. While registered, the
// simulated keyboard (Keyboard.h) turns presses and releases of the
// combination into hot-key events sent to the target's handlers on the main
// thread.
//
// Registration, release and handler installation are safe from any thread;
// events are sent on the main thread. No lock is held while a handler runs.
// Every call is logged and can be made to fail (CallLog.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/carbon/Event.h"
#include "platform/carbon/Status.h"

namespace platform::carbon {

class EventTarget;
using EventTargetRef = EventTarget*;  // targets live for the whole run

struct EventHandlerCall;
using EventHandlerCallRef = EventHandlerCall*;
using EventHandlerProc =
    std::function<OSStatus(EventHandlerCallRef callRef, EventRef event, void* userData)>;

struct EventHotKeyOpaque;
using EventHotKeyRef = std::shared_ptr<EventHotKeyOpaque>;
struct EventHandlerOpaque;
using EventHandlerRef = std::shared_ptr<EventHandlerOpaque>;

EventTargetRef GetEventDispatcherTarget();

// Registers `keyCode` with `modifiers` under `hotKeyID`. On noErr `outRef`
// is the registration; otherwise it is left null. paramErr for a target other
// than the dispatcher's, eventHotKeyExistsErr when the combination is taken.
OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID hotKeyID,
                             EventTargetRef target, uint32_t options, EventHotKeyRef& outRef);

// Withdraws a registration; eventHotKeyInvalidErr when `ref` is null or no
// longer registered.
OSStatus UnregisterEventHotKey(const EventHotKeyRef& ref);

// Installs `handler` on `target` for the event types in `types`; `userData`
// is handed back on every call. Handlers installed later are asked first.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProc handler,
                             const std::vector<EventTypeSpec>& types, void* userData,
                             EventHandlerRef& outRef);

// Hands `event` to the handlers of `target` that take its class and kind,
// newest first, until one answers other than eventNotHandledErr; answers that
// status, or eventNotHandledErr when none took it. Runs the handlers on the
// calling thread: call it on the main thread.
OSStatus SendEventToEventTarget(const EventRef& event, EventTargetRef target);

// One current registration.
struct Registration {
  uint32_t keyCode = 0;
  uint32_t modifiers = 0;
  EventHotKeyID hotKeyID{};
  bool operator==(const Registration&) const = default;
};

// The stand-in's observable state and the desktop around it.
class EventManager {
 public:
  static std::vector<Registration> registrations();
  // The registration of a combination, if any.
  static std::optional<Registration> registrationFor(uint32_t keyCode, uint32_t modifiers);
  static size_t handlerCount(EventTargetRef target);

  // Another application takes, or gives up, a combination: while taken it
  // cannot be registered here and its presses never reach this application.
  static void claimForOtherApplication(uint32_t keyCode, uint32_t modifiers);
  static void releaseOtherApplicationClaim(uint32_t keyCode, uint32_t modifiers);
  static bool isClaimedByOtherApplication(uint32_t keyCode, uint32_t modifiers);

  // Back to a fresh desktop: no registrations, handlers or claims, the
  // default symbolic hot keys, an idle keyboard, an empty call log.
  static void resetForTesting();
};

}  // namespace platform::carbon
