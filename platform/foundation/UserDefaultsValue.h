#pragma once
// One value of the user-defaults store: a text, a byte string, an integer, a
// double or a Boolean (the property-list scalars the application stores), and
// the conversions the store's typed getters apply to it.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform::foundation {

using DefaultsData = std::vector<std::uint8_t>;

class DefaultsValue {
 public:
  // One constructor per kind, so a string literal never turns into a Boolean
  // and any integer type is an integer, not a double. (An unsigned value
  // beyond the signed 64-bit range is stored as the largest one.)
  DefaultsValue(bool value) : value_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) DefaultsValue(T value) : value_(clampedInteger(value)) {}
  DefaultsValue(double value) : value_(value) {}
  DefaultsValue(float value) : value_(static_cast<double>(value)) {}
  DefaultsValue(const char* value) : value_(std::string(value)) {}
  DefaultsValue(std::string value) : value_(std::move(value)) {}
  DefaultsValue(DefaultsData value) : value_(std::move(value)) {}

  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
  bool isDouble() const { return std::holds_alternative<double>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isData() const { return std::holds_alternative<DefaultsData>(value_); }
  bool isNumber() const { return isBool() || isInteger() || isDouble(); }

  // The value itself, when it is of that kind.
  const bool* boolValue() const { return std::get_if<bool>(&value_); }
  const std::int64_t* integerValue() const { return std::get_if<std::int64_t>(&value_); }
  const double* doubleValue() const { return std::get_if<double>(&value_); }
  const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
  const DefaultsData* dataValue() const { return std::get_if<DefaultsData>(&value_); }

  // The platform's conversions, as the typed getters apply them:
  // - text: a text as it is, a number as its decimal text (Booleans "1"/"0");
  //   none for data.
  // - integer: a number (doubles truncated toward zero and clamped), a text's
  //   leading decimal integer; 0 otherwise.
  // - double: a number, a text's leading decimal number (one that is not
  //   finite, such as "nan", "inf" or "1e999", reads as 0); 0 otherwise.
  // - Boolean: a number that is not 0; a text "YES"/"true" (any case) or one
  //   whose leading integer is not 0; false otherwise.
  std::optional<std::string> asString() const;
  std::int64_t asInteger() const;
  double asDouble() const;
  bool asBool() const;

  bool operator==(const DefaultsValue&) const = default;

 private:
  template <std::integral T>
  static std::int64_t clampedInteger(T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      constexpr auto max = std::numeric_limits<std::int64_t>::max();
      if (value > static_cast<T>(max)) return max;
    }
    return static_cast<std::int64_t>(value);
  }

  std::variant<bool, std::int64_t, double, std::string, DefaultsData> value_;
};

}  // namespace platform::foundation
