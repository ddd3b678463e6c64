#include "application/KeyCodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/carbon/KeyboardLayout.h"
#include "platform/log/Log.h"

namespace Brindlemoor {

namespace {

namespace carbon = platform::carbon;

constexpr std::size_t kMaxUnits = 4;
constexpr std::uint16_t kLastTypingKey = 50;
constexpr std::uint16_t kSpaceBar = 49;

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 → UTF-8; an unpaired surrogate becomes U+FFFD, as the platform's
// text from code units does.
std::string utf8FromUTF16(const char16_t* units, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (high || low) {
      c = 0xFFFD;
    }
    appendUTF8(out, c);
  }
  return out;
}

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
  return utf8FromUTF16(buffer.data(), std::min(length, buffer.size()));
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
