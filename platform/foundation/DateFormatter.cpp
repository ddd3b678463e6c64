/*
 * Breaks a moment into local calendar fields once, then walks the format from left to right,
 * writing a zero-padded number for each letter group it knows.
 */
#include "platform/foundation/DateFormatter.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace platform::foundation {

std::string DateFormatter::string(double secondsSince1970) const {
  // Rounds down where a plain cast would round towards zero: -0.5 becomes -1, the second that
  // holds the moment, not 0.
  const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
  std::tm local{};
  localtime_r(&seconds, &local);
  struct Field {
    const char* letters;
    int value;
    int width;
  };
  const Field fields[] = {{"yyyy", local.tm_year + 1900, 4}, {"MM", local.tm_mon + 1, 2},
                          {"dd", local.tm_mday, 2},          {"HH", local.tm_hour, 2},
                          {"mm", local.tm_min, 2},           {"ss", local.tm_sec, 2}};
  std::string text;
  for (std::size_t at = 0; at < dateFormat_.size();) {
    bool matched = false;
    for (const auto& field : fields) {
      const std::string_view letters(field.letters);
      // Near the end compare sees only the characters left, so a lone "y" matches nothing and is
      // copied.
      if (dateFormat_.compare(at, letters.size(), letters) == 0) {
        text += fmt::format("{:0{}}", field.value, field.width);
        at += letters.size();
        matched = true;
        break;
      }
    }
    if (!matched) text += dateFormat_[at++];
  }
  return text;
}

}  // namespace platform::foundation
