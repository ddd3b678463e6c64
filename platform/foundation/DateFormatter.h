#pragma once
// Stand-in for NSDateFormatter with a fixed date format, in the default
// locale (Gregorian, ASCII digits) and the process's time zone. The format's
// letters yyyy, MM, dd, HH, mm and ss stand for the year, month, day, hour
// (0-23), minute and second, zero-padded; every other character is copied.
// Safe from any thread.

#include <string>

namespace platform::foundation {

class DateFormatter {
 public:
  explicit DateFormatter(std::string dateFormat) : dateFormat_(std::move(dateFormat)) {}
  // The text of a moment in seconds since 1970 (fractions are dropped).
  std::string string(double secondsSince1970) const;

 private:
  std::string dateFormat_;
};

}  // namespace platform::foundation
