#pragma once
// The client face of the accessibility stand-in: the calls one process makes
// to read and act on the interface elements of another (AXUIElement...,
// AXObserver..., AXIsProcessTrusted...). Each call answers a result code from
// Error.h and fills its out-parameter only on success.
//
// Every call is safe from any thread and is synchronous: the owning process's
// handlers (press, write, parameterized reads) run on the calling thread
// before the call returns. Every call is recorded in the store's call log and
// can be made to fail with Store::injectFailure. An element that was
// destroyed, or whose process is gone, answers kAXErrorInvalidUIElement; a
// null element answers kAXErrorIllegalArgument.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax/Element.h"
#include "platform/ax/Error.h"
#include "platform/ax/Observer.h"
#include "platform/ax/Value.h"
#include "platform/dispatch/RunLoop.h"

namespace platform::ax {

// AXUIElementCreateApplication / AXUIElementCreateSystemWide.
inline Element createApplication(int32_t pid) {
  return Element::application(pid);
}
inline Element createSystemWide() {
  return Element::systemWide();
}

// Attribute names in the element's own order.
AXErrorCode copyAttributeNames(const Element& element, std::vector<std::string>& names);
// kAXErrorAttributeUnsupported when the element lacks the attribute,
// kAXErrorNoValue when it has it without a value.
AXErrorCode copyAttributeValue(const Element& element, const std::string& attribute, Value& value);
// Up to `maxValues` entries of an array attribute from `index` on. Asking for
// no entries succeeds for any attribute that has a value; asking entries of a
// value that is no array is kAXErrorIllegalArgument.
AXErrorCode copyAttributeValues(const Element& element, const std::string& attribute, int64_t index,
                                int64_t maxValues, std::vector<Value>& values);
// The length of an array attribute; kAXErrorIllegalArgument for other values.
AXErrorCode getAttributeValueCount(const Element& element, const std::string& attribute,
                                   int64_t& count);
AXErrorCode isAttributeSettable(const Element& element, const std::string& attribute,
                                bool& settable);
// kAXErrorAttributeUnsupported for an attribute the element lacks or that is
// not settable; otherwise the owner's write handler answers (or the value is
// stored as given when the owner set none).
AXErrorCode setAttributeValue(const Element& element, const std::string& attribute,
                              const Value& value);

// Stops at the first failing entry and answers its code instead of putting an
// error box in the list.
inline constexpr uint32_t kAXCopyMultipleAttributeOptionStopOnError = 1;
// One entry per name, in order: the value, or an error box for an attribute
// that is missing, has no value or fails.
AXErrorCode copyMultipleAttributeValues(const Element& element,
                                        const std::vector<std::string>& attributes,
                                        uint32_t options, std::vector<Value>& values);

AXErrorCode copyParameterizedAttributeNames(const Element& element,
                                            std::vector<std::string>& names);
// kAXErrorParameterizedAttributeUnsupported when the element lacks it.
AXErrorCode copyParameterizedAttributeValue(const Element& element, const std::string& attribute,
                                            const Value& parameter, Value& result);

AXErrorCode copyActionNames(const Element& element, std::vector<std::string>& names);
// kAXErrorActionUnsupported for an action the element lacks.
AXErrorCode copyActionDescription(const Element& element, const std::string& action,
                                  std::string& description);
AXErrorCode performAction(const Element& element, const std::string& action);

AXErrorCode getPid(const Element& element, int32_t& pid);

// The deepest element under a screen point: open menus first, then windows,
// front to back. On the system-wide element every process counts; on any
// other element only its own process. kAXErrorNoValue when nothing is there.
AXErrorCode copyElementAtPosition(const Element& element, float x, float y, Element& found);

// Seconds to wait for the element's process (0: the default); on the
// system-wide element it sets the default for all. Negative values are
// kAXErrorIllegalArgument.
AXErrorCode setMessagingTimeout(const Element& element, float seconds);

// AXIsProcessTrustedWithOptions: the key of the options dictionary that asks
// for the user to be prompted when the process is not trusted.
inline constexpr const char* kAXTrustedCheckOptionPrompt = "AXTrustedCheckOptionPrompt";
bool isProcessTrustedWithOptions(const std::optional<Dictionary>& options);
bool isProcessTrusted();

// Observers. Creating one for a pid that is not positive is
// kAXErrorIllegalArgument; the process need not run yet.
AXErrorCode observerCreate(int32_t pid, ObserverCallback callback, ObserverRef& observer);
AXErrorCode observerCreateWithInfoCallback(int32_t pid, ObserverInfoCallback callback,
                                           ObserverRef& observer);
// Subscribes to `notification` of `element` (the application element stands
// for every element of its process). `refcon` is handed back untouched.
// kAXErrorNotificationAlreadyRegistered for a pair already subscribed.
AXErrorCode observerAddNotification(const ObserverRef& observer, const Element& element,
                                    const std::string& notification, void* refcon);
// kAXErrorNotificationNotRegistered for a pair that was not subscribed.
AXErrorCode observerRemoveNotification(const ObserverRef& observer, const Element& element,
                                       const std::string& notification);
std::shared_ptr<dispatch::RunLoopSource> observerGetRunLoopSource(const ObserverRef& observer);

}  // namespace platform::ax
