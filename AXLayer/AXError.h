#pragma once
// The accessibility result code, and the layer's error type: an operation
// that fails throws the platform's code itself, nothing added. Its text form
// is "AXError." followed by the code's name ("AXError.NoValue"), and so is
// what() and what fmt prints.

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ax/Error.h"
#include "platform/foundation/NSError.h"

namespace AXLayer {

// The platform's codes by name, for callers that test a caught code.
using platform::ax::kAXErrorActionUnsupported;
using platform::ax::kAXErrorAPIDisabled;
using platform::ax::kAXErrorAttributeUnsupported;
using platform::ax::kAXErrorCannotComplete;
using platform::ax::kAXErrorFailure;
using platform::ax::kAXErrorIllegalArgument;
using platform::ax::kAXErrorInvalidUIElement;
using platform::ax::kAXErrorInvalidUIElementObserver;
using platform::ax::kAXErrorNotEnoughPrecision;
using platform::ax::kAXErrorNotificationAlreadyRegistered;
using platform::ax::kAXErrorNotificationNotRegistered;
using platform::ax::kAXErrorNotificationUnsupported;
using platform::ax::kAXErrorNotImplemented;
using platform::ax::kAXErrorNoValue;
using platform::ax::kAXErrorParameterizedAttributeUnsupported;
using platform::ax::kAXErrorSuccess;

class AXError : public std::exception {
 public:
  // The domain of the error object form.
  static constexpr std::string_view errorDomain = "ApplicationServices.AXError";

  explicit AXError(int32_t code) noexcept : code_(code) {}

  int32_t code() const noexcept { return code_; }
  // "NoValue" for -25212; "<Unknown>" for a code outside the platform's.
  std::string_view codeName() const noexcept;
  // "AXError." followed by codeName().
  std::string description() const { return std::string(what()); }
  const char* what() const noexcept override;

  // The error object form: domain errorDomain, the code, no information.
  platform::foundation::NSError errorObject() const;
  // The code of an error object of domain errorDomain; none for any other.
  static std::optional<AXError> fromErrorObject(const platform::foundation::NSError& error);

  bool operator==(const AXError& other) const noexcept { return code_ == other.code_; }
  bool operator==(int32_t code) const noexcept { return code_ == code; }

 private:
  int32_t code_;
};

}  // namespace AXLayer

template <>
struct std::hash<AXLayer::AXError> {
  size_t operator()(const AXLayer::AXError& e) const noexcept {
    return std::hash<int32_t>()(e.code());
  }
};

template <>
struct fmt::formatter<AXLayer::AXError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const AXLayer::AXError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.what(), ctx);
  }
};
