#include "application/KeyCodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/carbon/KeyboardLayout.h"
#include "platform/foundation/UTF16.h"
#include "platform/log/Log.h"

namespace Brindlemoor {

namespace {

namespace carbon = platform::carbon;

constexpr std::size_t kMaxUnits = 4;
constexpr std::uint16_t kLastTypingKey = 50;
constexpr std::uint16_t kSpaceBar = 49;

}  // namespace

std::optional<std::string> characterForKeyCode(std::uint16_t keyCode, bool shift) {
  std::array<char16_t, kMaxUnits> buffer{};
  std::size_t length = 0;
  std::uint32_t deadKeyState = 0;
  std::uint32_t modifierState = shift ? (carbon::shiftKey >> 8) : 0;

  std::uint32_t keyboardType = carbon::LMGetKbdType();
  auto source = carbon::TISCopyCurrentKeyboardLayoutInputSource();
  // No current source at all reads like a source without layout data.
  auto layout = source ? carbon::TISGetInputSourceUnicodeKeyLayoutData(*source) : nullptr;
  if (!layout) {
    platform::log::NSLog("Could not get keyboard layout data");
    return std::nullopt;
  }
  carbon::OSStatus status = carbon::UCKeyTranslate(
      *layout, keyCode, carbon::kUCKeyActionDown, modifierState, keyboardType,
      carbon::kUCKeyTranslateNoDeadKeysMask, deadKeyState, buffer.size(), length, buffer.data());
  if (status != carbon::noErr) {
    platform::log::NSLog(fmt::format("Code: 0x{:04X}  Status: {:+d}", keyCode, status));
    return std::nullopt;
  }
  // The reported length may exceed what the buffer holds.
  return platform::foundation::utf8FromUTF16(buffer.data(), std::min(length, buffer.size()));
}

KeyCodes::KeyCodes() {
  for (std::uint16_t code = 0; code <= kLastTypingKey; ++code) {
    if (auto text = characterForKeyCode(code, false); text && !text->empty()) {
      keyCodes_[*text] = code;
    }
    if (auto text = characterForKeyCode(code, true); text && !text->empty() && code != kSpaceBar) {
      keyCodesShift_[*text] = code;
    }
  }
}

}  // namespace Brindlemoor
