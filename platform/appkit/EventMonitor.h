#pragma once
// Stand-in for NSEvent's global and local event monitors, and for the
// window server's delivery of key events that no hot key took.
//
// The simulated keyboard (platform/carbon) hands every key event that is not
// a registered hot key to `deliverKeyEvent` once a monitor has been added;
// a modifier key going down or up arrives as a modifier change. When this application is frontmost
// the local monitors see it (each may pass it on, change it or swallow it) and what is left reaches
// this application; otherwise the global monitors get a copy and the event reaches the frontmost
// application. Handlers run on the main thread; a delivery from another thread is posted to the
// main queue. Monitors may be added and removed from any thread, also from a handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::appkit {

enum class EventType : uint32_t { keyDown = 10, keyUp = 11, flagsChanged = 12 };

// NSEventMask bits (1 << type).
inline constexpr uint64_t eventMaskKeyDown = 1ull << 10;
inline constexpr uint64_t eventMaskKeyUp = 1ull << 11;
inline constexpr uint64_t eventMaskFlagsChanged = 1ull << 12;

struct Event {
  EventType type = EventType::keyDown;
  uint16_t keyCode = 0;
  uint64_t modifierFlags = 0;  // NSEventModifierFlags
  std::string characters;
  bool isARepeat = false;
  // What the key types with shift as the only modifier; the function, arrow
  // and navigation keys give the platform's private-use characters
  // (NSF5FunctionKey U+F708 ...). Empty for modifier changes.
  std::string charactersIgnoringModifiers = {};
  bool operator==(const Event&) const = default;
};

// NSEventModifierFlagFunction: set by the window server on the events of the
// function, arrow and navigation keys.
inline constexpr uint64_t eventModifierFlagFunction = 0x800000;

// Identifies a monitor for removeMonitor; the monitor lives until removed,
// whether or not the token is kept (as on the platform).
using MonitorToken = uint64_t;

// NSEvent addGlobalMonitorForEventsMatchingMask:handler:
MonitorToken addGlobalMonitorForEvents(uint64_t mask, std::function<void(const Event&)> handler);
// NSEvent addLocalMonitorForEventsMatchingMask:handler: the handler answers
// the event to deliver further, or none to swallow it.
MonitorToken addLocalMonitorForEvents(uint64_t mask,
                                      std::function<std::optional<Event>(const Event&)> handler);
void removeMonitor(MonitorToken token);

// Answers whether this application is frontmost at the moment of delivery.
// Without one, the workspace's frontmost application is asked whether it is
// this process.
void setFrontmostTest(std::function<bool()> thisApplicationIsFrontmost);

// Where a delivered event ended.
struct DeliveredEvent {
  Event event;
  bool toThisApplication = false;  // false: it reached another application
};

// The window server's side: routes one key event (see above).
void deliverKeyEvent(const Event& event);
// The event a key of the simulated keyboard stands for: a key-down or key-up
// (a modifier key gives a modifier change) whose characters come from the
// current keyboard layout, with the function flag added for the function,
// arrow and navigation keys.
Event eventForKey(uint16_t keyCode, uint64_t modifierFlags, bool isDown, bool isRepeat);
// Every event that reached an application, oldest first (tests and the runner).
std::vector<DeliveredEvent> deliveredEvents();
// Removes every monitor and the record (the frontmost test stays) and lets
// the keyboard go; the next monitor hooks it again.
void resetEventMonitors();

}  // namespace platform::appkit
