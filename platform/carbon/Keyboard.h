#pragma once
// The simulated keyboard. A key goes down and up with a modifier-flag word
// (Modifiers.h, eventFlag); what the desktop does with it is decided when the
// key goes down:
//   - its combination is registered as a hot key (EventManager.h): the key is
//     consumed and a hot-key pressed event goes to the registration's target
//     on the main thread; its release sends the released event, provided the
//     hot key is still registered then. Hot keys do not auto-repeat.
//   - another application claims the combination: the key is consumed there.
//   - otherwise the key goes on to the application layer: every unhandled-key
//     handler is called with it on the main thread (down, up and repeats).
// Pressing a key that is already down is an auto-repeat of it. Caps lock and
// the function key take no part in matching hot keys.
//
// press/release are safe from any thread and return at once; delivery runs
// on the main queue (platform/dispatch), so tests drain it. No lock is held
// while a handler runs.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/carbon/Event.h"
#include "platform/carbon/Status.h"

namespace platform::carbon {

struct KeyEvent {
  uint16_t keyCode = 0;
  uint64_t modifierFlags = 0;  // eventFlag bits
  bool isDown = true;
  bool isRepeat = false;
  bool operator==(const KeyEvent&) const = default;
};

using KeyEventHandler = std::function<void(const KeyEvent&)>;

// A hot-key event the keyboard sent, and what the target's handlers answered.
struct HotKeyDelivery {
  uint32_t kind = 0;
  EventHotKeyID hotKeyID{};
  OSStatus status = noErr;
  bool operator==(const HotKeyDelivery&) const = default;
};

class Keyboard {
 public:
  static void press(uint16_t keyCode, uint64_t modifierFlags = 0);
  static void release(uint16_t keyCode, uint64_t modifierFlags = 0);
  // press then release.
  static void type(uint16_t keyCode, uint64_t modifierFlags = 0);
  static bool isDown(uint16_t keyCode);

  // The Carbon modifier mask a flag word stands for when matching hot keys.
  static uint32_t carbonModifiers(uint64_t modifierFlags);

  // The hook the application layer hangs its event monitors on. Answers a
  // token for removal. Handlers run on the main thread in the order added.
  static uint64_t addUnhandledKeyEventHandler(KeyEventHandler handler);
  static void removeUnhandledKeyEventHandler(uint64_t token);

  // Every hot-key event sent so far, in order.
  static std::vector<HotKeyDelivery> hotKeyDeliveries();

  // Lets every key go (silently), forgets deliveries and removes the handlers.
  static void resetForTesting();
};

}  // namespace platform::carbon
