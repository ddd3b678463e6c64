/*
 * Gives handlers, client calls and failure rules one shared set of results, held as plain 32-bit
 * integers rather than an enum, so a handler or a rule can also answer a number that has no name
 * here.
 */
#pragma once
// The result codes of the accessibility stand-in: 0 for success and the
// platform's -25200 to -25214.

#include <cstdint>

namespace platform::ax {

using AXErrorCode = int32_t;

inline constexpr AXErrorCode kAXErrorSuccess = 0;
inline constexpr AXErrorCode kAXErrorFailure = -25200;
inline constexpr AXErrorCode kAXErrorIllegalArgument = -25201;
inline constexpr AXErrorCode kAXErrorInvalidUIElement = -25202;
inline constexpr AXErrorCode kAXErrorInvalidUIElementObserver = -25203;
inline constexpr AXErrorCode kAXErrorCannotComplete = -25204;
// For an attribute the element does not have at all, as opposed to kAXErrorNoValue.
inline constexpr AXErrorCode kAXErrorAttributeUnsupported = -25205;
inline constexpr AXErrorCode kAXErrorActionUnsupported = -25206;
inline constexpr AXErrorCode kAXErrorNotificationUnsupported = -25207;
inline constexpr AXErrorCode kAXErrorNotImplemented = -25208;
inline constexpr AXErrorCode kAXErrorNotificationAlreadyRegistered = -25209;
inline constexpr AXErrorCode kAXErrorNotificationNotRegistered = -25210;
inline constexpr AXErrorCode kAXErrorAPIDisabled = -25211;
// The attribute exists but is empty, the state Store::setNoValue leaves behind.
inline constexpr AXErrorCode kAXErrorNoValue = -25212;
inline constexpr AXErrorCode kAXErrorParameterizedAttributeUnsupported = -25213;
inline constexpr AXErrorCode kAXErrorNotEnoughPrecision = -25214;

}  // namespace platform::ax
