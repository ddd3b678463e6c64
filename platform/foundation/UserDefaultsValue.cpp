/*
 * Converts one stored scalar to text, an integer, a double or a Boolean. Each conversion asks the
 * variant's pointer accessors in turn which kind is held, converts from the one that answers, and
 * ends in an empty or zero result for a byte string. Texts go through the small parsers at the
 * top, which skip leading white space, read a number and ignore whatever follows it, so a text
 * without a number counts as zero rather than as an error.
 */
#include "platform/foundation/UserDefaultsValue.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace platform::foundation {

namespace {

std::string_view trimLeadingSpace(std::string_view text) {
  auto first = text.find_first_not_of(" \t\n\r\f\v");
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// A text's leading decimal integer; an overflow clamps, as the platform's
// text-to-integer conversion does.
std::int64_t leadingInteger(std::string_view text) {
  text = trimLeadingSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > static_cast<std::uint64_t>(max)) {
      // A magnitude of exactly 2^63 ends here too. With a minus sign that is the smallest 64-bit
      // value itself, and the negation below never meets a number it cannot represent.
      return negative ? std::numeric_limits<std::int64_t>::min() : max;
    }
  }
  auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

// A text's leading decimal number; 0 for none, and for one that is not
// finite ("nan", "inf", "1e999"), as the controls read their text.
double leadingDouble(std::string_view text) {
  text = trimLeadingSpace(text);
  // from_chars accepts a minus sign but no plus, so without this "+1.5" would read as 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1e999" comes back as an error, but "inf" and "nan" parse successfully, so both tests are
  // needed. The end pointer is not looked at: "12abc" gives 12.
  if (result.ec != std::errc{} || !std::isfinite(value)) return 0.0;
  return value;
}

// Casting NaN or a double outside the 64-bit range to an integer is undefined behaviour, so those
// cases are settled before the cast. The cast itself drops the fraction: -2.7 gives -2.
std::int64_t truncatedInteger(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or beyond it clamps.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Passing both ends makes a difference in length a mismatch, so "yes!" is not "yes". Only ASCII
  // letters are folded, whatever the locale.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<std::string> DefaultsValue::asString() const {
  if (auto* text = stringValue()) return *text;
  if (auto* flag = boolValue()) return std::string(*flag ? "1" : "0");
  if (auto* integer = integerValue()) return fmt::format("{}", *integer);
  if (auto* number = doubleValue()) return fmt::format("{}", *number);
  return std::nullopt;
}

std::int64_t DefaultsValue::asInteger() const {
  if (auto* integer = integerValue()) return *integer;
  if (auto* flag = boolValue()) return *flag ? 1 : 0;
  if (auto* number = doubleValue()) return truncatedInteger(*number);
  if (auto* text = stringValue()) return leadingInteger(*text);
  return 0;
}

double DefaultsValue::asDouble() const {
  if (auto* number = doubleValue()) return *number;
  if (auto* integer = integerValue()) return static_cast<double>(*integer);
  if (auto* flag = boolValue()) return *flag ? 1.0 : 0.0;
  if (auto* text = stringValue()) return leadingDouble(*text);
  return 0.0;
}

bool DefaultsValue::asBool() const {
  if (auto* flag = boolValue()) return *flag;
  if (auto* integer = integerValue()) return *integer != 0;
  if (auto* number = doubleValue()) return *number != 0.0;
  if (auto* text = stringValue()) {
    auto trimmed = trimLeadingSpace(*text);
    if (equalsIgnoringCase(trimmed, "yes") || equalsIgnoringCase(trimmed, "true")) return true;
    // Only the integer part of a text counts: "0.5" is false here, although a stored double of 0.5
    // is true.
    return leadingInteger(trimmed) != 0;
  }
  return false;
}

}  // namespace platform::foundation
