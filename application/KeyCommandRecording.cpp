/*
 * Turns a recorded key-down event into a stored command and a hot-key combination, and judges
 * whether the command may be used. Both conversions take the Carbon mask from the same flags, so
 * what is stored and what is registered agree.
 */
#include "application/KeyCommandRecording.h"

#include "hotkey/ModifierFlags.h"

namespace Brindlemoor {

using HotKey::ModifierFlags;

KeyCommandData keyCommandFromEvent(const platform::appkit::Event& event) {
  const uint64_t flags = event.modifierFlags;
  return KeyCommandData(
      (flags & ModifierFlags::function) != 0, (flags & ModifierFlags::control) != 0,
      (flags & ModifierFlags::command) != 0, (flags & ModifierFlags::shift) != 0,
      (flags & ModifierFlags::option) != 0, (flags & ModifierFlags::capsLock) != 0,
      ModifierFlags::carbonMask(flags), event.charactersIgnoringModifiers, event.keyCode);
}

HotKey::KeyCombo keyComboOf(const platform::appkit::Event& event) {
  return HotKey::KeyCombo(event.keyCode, ModifierFlags::carbonMask(event.modifierFlags));
}

std::optional<std::string_view> keyCommandRefusal(const KeyCommandData& command,
                                                  ActionTarget target) {
  // Caps lock is left out and refuses nothing. A command that passes has no control, command or
  // option, so it must still be in the function-key table below.
  if (target == ActionTarget::toggleFirstTrack &&
      (!command.function || command.command || command.control || command.option ||
       command.shift)) {
    return "Please assign a function key to Toggle First Track (F1-F19).";
  }
  if (command.control || command.command || command.option) return std::nullopt;
  if (command.functionKeys.contains(command.keyCode)) return std::nullopt;
  return "Please assign a key in combination with command (⌘), option (⌥), or control (ctrl).";
}

}  // namespace Brindlemoor
