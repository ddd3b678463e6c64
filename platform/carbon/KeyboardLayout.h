#pragma once
// Stand-in for the keyboard-layout services: the physical keyboard type
// (LMGetKbdType), the current keyboard-layout input source
// (TISCopyCurrentKeyboardLayoutInputSource) with its Unicode key-layout data
// (kTISPropertyUnicodeKeyLayoutData), and key translation (UCKeyTranslate).
//
// A layout is a table of what each virtual key code types, without and with
// shift. The US layout is installed at start; tests and the simulation can
// install another, a source without layout data, or no source at all. All
// functions are safe from any thread; a translation works on the layout it was
// handed, so changing the current source never disturbs one under way.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carbon/Modifiers.h"
#include "platform/carbon/Status.h"

namespace platform::carbon {

inline constexpr std::uint16_t kUCKeyActionDown = 0;
inline constexpr std::uint32_t kUCKeyTranslateNoDeadKeysMask = 1;
// The shift bit of a translation's modifier state (the Carbon mask >> 8).
inline constexpr std::uint32_t kUCKeyShiftState = shiftKey >> 8;

// The key-translation data of one layout (what 'uchr' data holds for us).
struct UCKeyboardLayout {
  // Key codes below this count belong to the layout; a key code without an
  // entry types nothing (modifier keys, for example).
  std::uint16_t keyCount = 128;
  std::map<std::uint16_t, std::u16string> plain;    // no modifiers
  std::map<std::uint16_t, std::u16string> shifted;  // with shift
};

struct TISInputSource {
  std::string identifier;
  // None for a source that carries no Unicode layout (some input methods).
  std::shared_ptr<const UCKeyboardLayout> unicodeKeyLayoutData;
};

// LMGetKbdType(): the physical keyboard's type (40, an ANSI keyboard, unless
// set otherwise).
std::uint8_t LMGetKbdType();

// TISCopyCurrentKeyboardLayoutInputSource(): the current keyboard-layout
// source, or null when there is none. The caller owns its reference.
std::shared_ptr<TISInputSource> TISCopyCurrentKeyboardLayoutInputSource();

// TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData): the
// source's layout data, or null.
std::shared_ptr<const UCKeyboardLayout> TISGetInputSourceUnicodeKeyLayoutData(
    const TISInputSource& source);

// UCKeyTranslate: what `keyCode` types under `modifierKeyState` (only the
// shift bit chooses a table; dead keys are not part of these layouts, so
// `deadKeyState` stays as it is). At most `maxStringLength` UTF-16 units are
// written to `unicodeString`; `actualStringLength` is set to the length of the
// key's whole output, which can be more than was written. A key code at or
// beyond the layout's key count answers paramErr with length 0.
OSStatus UCKeyTranslate(const UCKeyboardLayout& layout, std::uint16_t keyCode,
                        std::uint16_t keyAction, std::uint32_t modifierKeyState,
                        std::uint32_t keyboardType, std::uint32_t keyTranslateOptions,
                        std::uint32_t& deadKeyState, std::size_t maxStringLength,
                        std::size_t& actualStringLength, char16_t* unicodeString);

// ---- Control and observation (tests, simulation) ----

// The U.S. layout of an ANSI keyboard.
std::shared_ptr<const UCKeyboardLayout> usKeyboardLayout();
// A source "com.apple.keylayout.US" with the U.S. layout.
std::shared_ptr<TISInputSource> usInputSource();

// Makes `source` the current keyboard-layout source (null: none at all).
void selectKeyboardInputSource(std::shared_ptr<TISInputSource> source);
void setKeyboardType(std::uint8_t type);
// Every later translation answers `status` (with no output) until cleared
// with none.
void setKeyTranslateFailure(std::optional<OSStatus> status);

// One recorded UCKeyTranslate call (the most recent 256 are kept).
struct KeyTranslateCall {
  std::uint16_t keyCode;
  std::uint16_t keyAction;
  std::uint32_t modifierKeyState;
  std::uint32_t keyboardType;
  std::uint32_t keyTranslateOptions;
  std::size_t maxStringLength;
  OSStatus status;
  bool operator==(const KeyTranslateCall&) const = default;
};
std::vector<KeyTranslateCall> keyTranslateCalls();
void clearKeyTranslateCalls();

// Puts back the U.S. source, keyboard type 40 and no injected failure, and
// clears the call record.
void resetKeyboardLayoutState();

// Restores the state it found when it goes (tests).
class ScopedKeyboardLayoutState {
 public:
  ScopedKeyboardLayoutState();
  ~ScopedKeyboardLayoutState();
  ScopedKeyboardLayoutState(const ScopedKeyboardLayoutState&) = delete;
  ScopedKeyboardLayoutState& operator=(const ScopedKeyboardLayoutState&) = delete;

 private:
  std::shared_ptr<TISInputSource> source_;
  std::uint8_t keyboardType_;
  std::optional<OSStatus> failure_;
};

}  // namespace platform::carbon
