#include "platform/appkit/Control.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace platform::appkit {

double leadingDouble(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent counts only when digits follow it.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  // Only plain decimal syntax reaches strtod, so it cannot read hex or "inf";
  // a number too large for a double ("1e999") is refused as well.
  const std::string number(text.substr(start, i - start));
  const double value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(value) ? value : 0;
}

double Control::doubleValue() const {
  return leadingDouble(stringValue_);
}

bool Control::sendAction() {
  if (storeBoundValue_) storeBoundValue_();
  if (action_.empty()) return false;
  return platform::appkit::sendAction(action_, target(), this);
}

}  // namespace platform::appkit
