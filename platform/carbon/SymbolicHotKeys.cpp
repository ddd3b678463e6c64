/*
 * Holds a settable table of system shortcuts and hands out copies of it. The table starts as the
 * defaults, set and reset replace it whole, and CopySymbolicHotKeys reads it unless a status is
 * injected. One mutex guards the table, and each copy attempt is logged with its status.
 */
#include "platform/carbon/SymbolicHotKeys.h"

#include <mutex>

#include "platform/carbon/CallLog.h"
#include "platform/carbon/Modifiers.h"

namespace platform::carbon {
namespace {

struct State {
  std::mutex mutex;
  std::optional<std::vector<SymbolicHotKey>> table = SymbolicHotKeys::defaults();
};

State& state() {
  static auto* s = new State;  // lives for the process
  return *s;
}

}  // namespace

// The casts put the numbers in the int64_t alternative of PropertyValue, and enabled goes in as
// bool, so a reader must ask for those types. The first screenshot entry holds code 20 and
// modifiers 0x100 | 0x200 = 0x300.
SymbolicHotKey SymbolicHotKeys::entry(uint32_t keyCode, uint32_t modifiers, bool enabled) {
  return {{kHISymbolicHotKeyCode, int64_t(keyCode)},
          {kHISymbolicHotKeyModifiers, int64_t(modifiers)},
          {kHISymbolicHotKeyEnabled, enabled}};
}

std::vector<SymbolicHotKey> SymbolicHotKeys::defaults() {
  constexpr uint32_t space = 49, upArrow = 126, downArrow = 125, leftArrow = 123, rightArrow = 124,
                     three = 20, four = 21, five = 23, f11 = 103, f1 = 122;
  return {
      entry(space, cmdKey, true),                // Spotlight
      entry(space, cmdKey | optionKey, true),    // Finder search window
      entry(space, controlKey, true),            // previous input source
      entry(upArrow, controlKey, true),          // Mission Control
      entry(downArrow, controlKey, true),        // application windows
      entry(leftArrow, controlKey, true),        // space to the left
      entry(rightArrow, controlKey, true),       // space to the right
      entry(three, cmdKey | shiftKey, true),     // screenshot
      entry(four, cmdKey | shiftKey, true),      // screenshot of a selection
      entry(five, cmdKey | shiftKey, true),      // screenshot toolbar
      entry(f11, 0, true),                       // show desktop
      entry(f1, controlKey, false),              // keyboard access, switched off
      entry(space, cmdKey | controlKey, false),  // character viewer, switched off
  };
}

void SymbolicHotKeys::set(std::optional<std::vector<SymbolicHotKey>> table) {
  std::lock_guard lock(state().mutex);
  state().table = std::move(table);
}

// set takes the lock itself, so the mutex must not be held here; defaults() needs no lock, as it
// touches no shared state.
void SymbolicHotKeys::reset() {
  set(defaults());
}

OSStatus CopySymbolicHotKeys(std::optional<std::vector<SymbolicHotKey>>& outArray) {
  // Cleared first so that an injected status cannot leave a caller's earlier array behind.
  outArray.reset();
  OSStatus status = noErr;
  if (auto injected = CallLog::takeInjected(Call::copySymbolicHotKeys)) {
    status = *injected;
  } else {
    std::lock_guard lock(state().mutex);
    // noErr can still come with no array, when the table was set to none, so callers check both.
    outArray = state().table;
  }
  CallLog::record({.call = Call::copySymbolicHotKeys, .status = status});
  return status;
}

}  // namespace platform::carbon
