#pragma once
// What the Preferences window makes of a key press it records: the key
// command, whether it may trigger an action, and the hot-key combination it
// registers. Two key commands are the same when they register the same
// combination (key code and Carbon modifiers), whatever their display text
// says (caps lock, for one, shows but takes no part in a hot key).
// Pure functions, safe on any thread.

#include <optional>
#include <string_view>

#include "application/ActionTarget.h"
#include "application/KeyCommandData.h"
#include "hotkey/KeyCombo.h"
#include "platform/appkit/EventMonitor.h"

namespace Brindlemoor {

// The key command of a key-down event: its modifier flags, their Carbon
// mask, its characters ignoring modifiers and its virtual key code.
KeyCommandData keyCommandFromEvent(const platform::appkit::Event& event);

// The combination the event's key command registers as a hot key.
HotKey::KeyCombo keyComboOf(const platform::appkit::Event& event);

// Why a key command may not trigger `target`'s action: the informative text
// of the alert to show, or none when it is accepted. A key command needs
// control, command or option, or a key of its function-key table (function,
// navigation, arrow, return and enter keys); shift and caps lock alone do not
// count. `toggleFirstTrack` takes a function key without modifiers only.
std::optional<std::string_view> keyCommandRefusal(const KeyCommandData& command,
                                                  ActionTarget target);

}  // namespace Brindlemoor
