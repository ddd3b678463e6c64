#pragma once
// What the code asked of the Carbon event manager stand-in, and the failures
// tests have queued for it. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/carbon/Event.h"
#include "platform/carbon/Status.h"

namespace platform::carbon {

enum class Call {
  registerEventHotKey,
  unregisterEventHotKey,
  installEventHandler,
  getEventParameter,
  copySymbolicHotKeys,
};

struct CallRecord {
  Call call = Call::registerEventHotKey;
  OSStatus status = noErr;
  // The hot key's combination and identifier for registration calls.
  uint32_t keyCode = 0;
  uint32_t modifiers = 0;
  EventHotKeyID hotKeyID{};
  bool operator==(const CallRecord&) const = default;
};

class CallLog {
 public:
  // The next `times` calls of `call` answer `status` and do nothing else (a
  // registration answering noErr this way hands back no reference).
  static void inject(Call call, OSStatus status, int times = 1);
  static std::vector<CallRecord> calls();
  static size_t count(Call call);
  // Forgets the calls made and the failures still queued.
  static void clear();

  // For the stand-in's own operations: takes the next queued status for `call`.
  static std::optional<OSStatus> takeInjected(Call call);
  static void record(const CallRecord& record);
};

}  // namespace platform::carbon
