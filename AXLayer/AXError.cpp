/*
 * Gives accessibility result codes their text and converts them to and from the platform's error
 * object. codeName() and what() both go through textOf(), a linear search of one constant table,
 * so the two texts for a code always agree.
 */
#include "AXLayer/AXError.h"

namespace AXLayer {

namespace {

struct CodeText {
  int32_t code;
  std::string_view name;
  const char* description;
};

// Both strings come from the same token: NoValue gives "NoValue" and, by joining literals,
// "AXError.NoValue". Being literals, they outlive any AXError, so what() can return a bare pointer
// and allocates nothing.
#define AXLAYER_ERROR_ROW(code, name) {code, #name, "AXError." #name},
// clang-format off
constexpr CodeText kCodes[] = {
  AXLAYER_ERROR_ROW(0, Success)
  AXLAYER_ERROR_ROW(-25200, Failure)
  AXLAYER_ERROR_ROW(-25201, IllegalArgument)
  AXLAYER_ERROR_ROW(-25202, InvalidUIElement)
  AXLAYER_ERROR_ROW(-25203, InvalidUIElementObserver)
  AXLAYER_ERROR_ROW(-25204, CannotComplete)
  AXLAYER_ERROR_ROW(-25205, AttributeUnsupported)
  AXLAYER_ERROR_ROW(-25206, ActionUnsupported)
  AXLAYER_ERROR_ROW(-25207, NotificationUnsupported)
  AXLAYER_ERROR_ROW(-25208, NotImplemented)
  AXLAYER_ERROR_ROW(-25209, NotificationAlreadyRegistered)
  AXLAYER_ERROR_ROW(-25210, NotificationNotRegistered)
  AXLAYER_ERROR_ROW(-25211, APIDisabled)
  AXLAYER_ERROR_ROW(-25212, NoValue)
  AXLAYER_ERROR_ROW(-25213, ParameterizedAttributeUnsupported)
  AXLAYER_ERROR_ROW(-25214, NotEnoughPrecision)
};
// clang-format on
#undef AXLAYER_ERROR_ROW

// Reached only after the search fails. Its 0 is filler: a real 0 matches the Success row first.
constexpr CodeText kUnknown{0, "<Unknown>", "AXError.<Unknown>"};

const CodeText& textOf(int32_t code) {
  for (const auto& row : kCodes) {
    if (row.code == code) return row;
  }
  return kUnknown;
}

}  // namespace

std::string_view AXError::codeName() const noexcept {
  return textOf(code_).name;
}

const char* AXError::what() const noexcept {
  return textOf(code_).description;
}

platform::foundation::NSError AXError::errorObject() const {
  return {std::string(errorDomain), code_, {}};
}

std::optional<AXError> AXError::fromErrorObject(const platform::foundation::NSError& error) {
  if (error.domain != errorDomain) return std::nullopt;
  // A code that does not fit 32 bits is not one of ours.
  if (error.code < INT32_MIN || error.code > INT32_MAX) return std::nullopt;
  // The table is not consulted: code 5 in this domain still gives an AXError, named "<Unknown>".
  return AXError(static_cast<int32_t>(error.code));
}

}  // namespace AXLayer
