// The client calls of Accessibility.h, answered from the store's model.

#include <fmt/format.h>

#include <algorithm>

#include "platform/ax/Accessibility.h"
#include "platform/ax/StoreState.h"
#include "platform/dispatch/Clock.h"

namespace platform::ax {

using detail::Node;
using detail::state;

namespace {

// A process that answers late keeps its caller waiting before anything is
// decided (no lock held meanwhile).
void awaitAnswer(const Element& element) {
  double delay = 0;
  {
    // The delay is copied out inside this scope so that the lock is gone before the sleep below.
    // Sleeping with it held would stall every other thread that needs the store, not just callers
    // of the slow process.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto found = s.responseDelays.find(element.pid());
    if (found == s.responseDelays.end()) return;
    delay = found->second;
  }
  platform::dispatch::sleep(delay);
}

// Checks injected failures and the element, then answers with `body(node)`
// under the store's lock, and records the call.
template <typename Body>
AXErrorCode answer(Call call, const Element& element, const std::string& name, Body&& body) {
  // The wait comes first, so a slow process delays its caller even when the outcome is an injected
  // failure or an invalid element.
  awaitAnswer(element);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The order of the checks decides which code wins: an injected failure beats a null element, and
  // a null element beats one that no longer resolves. Every exit goes through `record`, so failed
  // calls are logged too.
  if (auto code = s.takeFailure(call, element, name)) return s.record(call, element, name, *code);
  if (element.isNull()) return s.record(call, element, name, kAXErrorIllegalArgument);
  // The node belongs to the store and is only used while the lock is held, so a body must not keep
  // the pointer beyond its return.
  Node* node = s.resolve(element);
  if (!node) return s.record(call, element, name, kAXErrorInvalidUIElement);
  // The body runs with the mutex already held, which is why the bodies below use `state()`
  // directly and take no lock themselves. Owner handlers must not be called from here; they go
  // through `answerByOwner`.
  return s.record(call, element, name, body(*node));
}

// For calls the owner answers: `prepare(node, work)` decides under the lock
// and may hand back the owner's work, which runs with the lock released.
template <typename Prepare>
AXErrorCode answerByOwner(Call call, const Element& element, const std::string& name,
                          Prepare&& prepare) {
  awaitAnswer(element);
  auto& s = state();
  // Stays empty unless `prepare` finds a handler to call. Success with an empty `work` means the
  // call was settled completely under the lock.
  std::function<AXErrorCode()> work;
  {
    std::lock_guard lock(s.mutex);
    if (auto code = s.takeFailure(call, element, name)) {
      return s.record(call, element, name, *code);
    }
    if (element.isNull()) return s.record(call, element, name, kAXErrorIllegalArgument);
    Node* node = s.resolve(element);
    if (!node) return s.record(call, element, name, kAXErrorInvalidUIElement);
    AXErrorCode code = prepare(*node, work);
    // Recorded here, still under the lock, when `prepare` refused or left nothing to run. Any work
    // that was set is dropped if the code is not success.
    if (code != kAXErrorSuccess || !work) return s.record(call, element, name, code);
  }
  // With the lock released, the handler can make client calls of its own, and those are recorded
  // before this one. The tree may also change meanwhile, so the work must carry copies of what it
  // needs and never the node or a slot.
  AXErrorCode code = work();
  std::lock_guard lock(s.mutex);
  return s.record(call, element, name, code);
}

// The value of an attribute, or the code that says why there is none.
AXErrorCode valueOf(const Node& node, const std::string& name, Value& out) {
  // The lookup separates two kinds of absence: an attribute the element does not have, and one it
  // has without a value. In both cases `out` is left as it was.
  detail::Lookup found = state().lookup(node, name);
  if (!found.supported) return kAXErrorAttributeUnsupported;
  if (!found.value) return kAXErrorNoValue;
  out = *found.value;
  return kAXErrorSuccess;
}

// Serves each kind of slot that has a `name`, and keeps the order in which the node holds them.
template <typename Slot>
std::vector<std::string> namesOf(const std::vector<Slot>& slots) {
  std::vector<std::string> names;
  for (const auto& slot : slots) names.push_back(slot.name);
  return names;
}

// Gives a call on several attributes one name for failure matching and for the log: the names
// "AXRole" and "AXTitle" become "AXRole,AXTitle".
std::string joined(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ","));
}

}  // namespace

AXErrorCode copyAttributeNames(const Element& element, std::vector<std::string>& names) {
  return answer(Call::copyAttributeNames, element, {}, [&](const Node& node) {
    // Assigning replaces whatever the caller's list held; nothing is appended to it.
    names = state().attributeNames(node);
    return kAXErrorSuccess;
  });
}

AXErrorCode copyAttributeValue(const Element& element, const std::string& attribute, Value& value) {
  return answer(Call::copyAttributeValue, element, attribute,
                [&](const Node& node) { return valueOf(node, attribute, value); });
}

AXErrorCode copyAttributeValues(const Element& element, const std::string& attribute, int64_t index,
                                int64_t maxValues, std::vector<Value>& values) {
  return answer(Call::copyAttributeValues, element, attribute, [&](const Node& node) {
    // Checked before the attribute is looked up, so a negative index or count is an illegal
    // argument even for an attribute the element lacks.
    if (index < 0 || maxValues < 0) return kAXErrorIllegalArgument;
    Value value;
    // The condition relies on kAXErrorSuccess being zero: any other code is true and is returned
    // at once.
    if (AXErrorCode code = valueOf(node, attribute, value)) return code;
    const Array* array = value.asArray();
    if (!array) {
      // A value that is no array can only satisfy a request for zero entries. The list is then
      // emptied, and `index` plays no part.
      if (maxValues != 0) return kAXErrorIllegalArgument;
      values.clear();
      return kAXErrorSuccess;
    }
    auto size = static_cast<int64_t>(array->size());
    // Clamping both ends keeps the iterators inside the array. With 5 entries, index 3 and
    // maxValues 10 give begin 3 and end 3 + min(10, 2) = 5, so two entries; index 8 gives begin 5
    // and end 5, an empty list and still success.
    int64_t begin = std::min(index, size);
    // maxValues may be as large as the type allows: no sum may overflow.
    int64_t end = begin + std::min(maxValues, size - begin);
    values.assign(array->begin() + begin, array->begin() + end);
    return kAXErrorSuccess;
  });
}

AXErrorCode getAttributeValueCount(const Element& element, const std::string& attribute,
                                   int64_t& count) {
  return answer(Call::getAttributeValueCount, element, attribute, [&](const Node& node) {
    // Read into a local, so `count` changes only once the value is known to be an array.
    Value value;
    if (AXErrorCode code = valueOf(node, attribute, value)) return code;
    const Array* array = value.asArray();
    if (!array) return kAXErrorIllegalArgument;
    count = static_cast<int64_t>(array->size());
    return kAXErrorSuccess;
  });
}

AXErrorCode isAttributeSettable(const Element& element, const std::string& attribute,
                                bool& settable) {
  return answer(Call::isAttributeSettable, element, attribute, [&](Node& node) {
    // A slot of the node itself decides by its own flag. Only without one does the general lookup
    // tell a supported attribute, which is reported as not settable, from an unsupported one.
    if (auto* slot = node.findAttribute(attribute)) {
      settable = slot->settable;
      return kAXErrorSuccess;
    }
    if (!state().lookup(node, attribute).supported) return kAXErrorAttributeUnsupported;
    settable = false;  // structural attributes follow the tree
    return kAXErrorSuccess;
  });
}

AXErrorCode setAttributeValue(const Element& element, const std::string& attribute,
                              const Value& value) {
  return answerByOwner(Call::setAttributeValue, element, attribute,
                       [&](Node& node, std::function<AXErrorCode()>& work) {
                         // Only attributes with a slot on the node can be written. One that is
                         // known to the lookup alone is refused here, although
                         // `isAttributeSettable` answers success with false for it.
                         auto* slot = node.findAttribute(attribute);
                         if (!slot || !slot->settable) return kAXErrorAttributeUnsupported;
                         if (slot->onWrite) {
                           // Everything is captured by value because this runs after the lock is
                           // released, when the slot may have changed or gone. The slot's stored
                           // value is not touched on this path; the outcome is up to the handler.
                           work = [handler = slot->onWrite, element, attribute, value] {
                             return handler(element, attribute, value);
                           };
                         } else {
                           // Without a handler the write is finished here under the lock; `work`
                           // stays empty and success is recorded directly.
                           slot->value = value;
                         }
                         return kAXErrorSuccess;
                       });
}

AXErrorCode copyMultipleAttributeValues(const Element& element,
                                        const std::vector<std::string>& attributes,
                                        uint32_t options, std::vector<Value>& values) {
  auto& s = state();
  return answer(Call::copyMultipleAttributeValues, element, joined(attributes), [&](Node& node) {
    // Results are gathered locally, so a stop at the first error leaves the caller's list
    // unchanged, without the entries read so far.
    std::vector<Value> out;
    for (const auto& name : attributes) {
      Value value;
      AXErrorCode code = kAXErrorSuccess;
      // Failures are asked for again with each single name, beside the check `answer` makes with
      // the joined names. One attribute can thus fail in its own place while its neighbours are
      // still read.
      if (auto injected = s.takeFailure(Call::copyMultipleAttributeValues, element, name, true)) {
        code = *injected;
      } else {
        code = valueOf(node, name, value);
      }
      if (code != kAXErrorSuccess) {
        // By default a failing name still yields an entry, which keeps values aligned with names:
        // if the second of three fails, the list is value, error box, value. With the stop option
        // its code becomes the result of the whole call.
        if (options & kAXCopyMultipleAttributeOptionStopOnError) return code;
        value = Value::error(code);
      }
      out.push_back(std::move(value));
    }
    // When a limit is set, the list is cut from the end and the call still succeeds. With a limit
    // of 2, five names give two entries, so callers must not index the result by the number of
    // names they asked for.
    if (s.multipleValuesLimit && out.size() > *s.multipleValuesLimit) {
      out.resize(*s.multipleValuesLimit);
    }
    values = std::move(out);
    return kAXErrorSuccess;
  });
}

AXErrorCode copyParameterizedAttributeNames(const Element& element,
                                            std::vector<std::string>& names) {
  return answer(Call::copyParameterizedAttributeNames, element, {}, [&](const Node& node) {
    names = namesOf(node.parameterized);
    return kAXErrorSuccess;
  });
}

AXErrorCode copyParameterizedAttributeValue(const Element& element, const std::string& attribute,
                                            const Value& parameter, Value& result) {
  return answerByOwner(Call::copyParameterizedAttributeValue, element, attribute,
                       [&](Node& node, std::function<AXErrorCode()>& work) {
                         auto* slot = node.findParameterized(attribute);
                         if (!slot) return kAXErrorParameterizedAttributeUnsupported;
                         // The attribute exists but nobody computes it, which is reported as
                         // having no value rather than as unsupported.
                         if (!slot->handler) return kAXErrorNoValue;
                         // `parameter` and `result` may be captured by reference because
                         // `answerByOwner` runs the work before it returns, while the caller's
                         // arguments are still alive. The handler and element are copied, since
                         // the slot is not protected once the lock is released.
                         work = [handler = slot->handler, element, &parameter, &result] {
                           // The handler fills a local, so one that writes something and then
                           // fails leaves `result` untouched.
                           Value answered;
                           AXErrorCode code = handler(element, parameter, answered);
                           if (code == kAXErrorSuccess) result = std::move(answered);
                           return code;
                         };
                         return kAXErrorSuccess;
                       });
}

AXErrorCode copyActionNames(const Element& element, std::vector<std::string>& names) {
  return answer(Call::copyActionNames, element, {}, [&](const Node& node) {
    names = namesOf(node.actions);
    return kAXErrorSuccess;
  });
}

AXErrorCode copyActionDescription(const Element& element, const std::string& action,
                                  std::string& description) {
  return answer(Call::copyActionDescription, element, action, [&](Node& node) {
    auto* slot = node.findAction(action);
    if (!slot) return kAXErrorActionUnsupported;
    description = slot->description;
    return kAXErrorSuccess;
  });
}

AXErrorCode performAction(const Element& element, const std::string& action) {
  return answerByOwner(Call::performAction, element, action,
                       [&](Node& node, std::function<AXErrorCode()>& work) {
                         auto* slot = node.findAction(action);
                         if (!slot) return kAXErrorActionUnsupported;
                         // An action without a handler is still supported: performing it succeeds
                         // and is recorded, but nothing runs.
                         if (slot->handler) {
                           work = [handler = slot->handler, element] { return handler(element); };
                         }
                         return kAXErrorSuccess;
                       });
}

AXErrorCode getPid(const Element& element, int32_t& pid) {
  return answer(Call::getPid, element, {}, [&](const Node& node) {
    pid = node.handle.pid();
    return kAXErrorSuccess;
  });
}

AXErrorCode copyElementAtPosition(const Element& element, float x, float y, Element& found) {
  auto& s = state();
  // The coordinates serve as the call's name, so the point 1.5, 2.5 is matched and logged as
  // "1.5,2.5". The resolved node is ignored because `hitTest` takes the element itself; resolving
  // only ensures that the element is valid.
  return answer(Call::copyElementAtPosition, element, fmt::format("{},{}", x, y), [&](const Node&) {
    auto hit = s.hitTest(element, x, y);
    if (!hit) return kAXErrorNoValue;
    found = *hit;
    return kAXErrorSuccess;
  });
}

AXErrorCode setMessagingTimeout(const Element& element, float seconds) {
  // The test below is negated because NaN fails every comparison: `seconds < 0` would let it
  // through, while `!(seconds >= 0)` rejects it together with negative numbers. Zero and infinity
  // are accepted and stored as given.
  return answer(Call::setMessagingTimeout, element, fmt::format("{}", seconds), [&](Node& node) {
    // NaN is no timeout at all.
    if (!(seconds >= 0)) return kAXErrorIllegalArgument;
    node.messagingTimeout = seconds;
    return kAXErrorSuccess;
  });
}

bool isProcessTrustedWithOptions(const std::optional<Dictionary>& options) {
  bool prompt = false;
  if (options) {
    auto it = options->find(kAXTrustedCheckOptionPrompt);
    // A missing key or a value that is not a boolean counts as no request for a prompt.
    if (it != options->end() && it->second.asBoolean()) prompt = *it->second.asBoolean();
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A prompt is only counted, and only while the process is not trusted. It does not change the
  // answer, which is the trust state as it stands.
  if (!s.trusted && prompt) ++s.trustPrompts;
  return s.trusted;
}

bool isProcessTrusted() {
  return isProcessTrustedWithOptions(std::nullopt);
}

namespace {

AXErrorCode createObserver(int32_t pid, ObserverCallback callback,
                           ObserverInfoCallback infoCallback, ObserverRef& observer) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // No element is involved in creating an observer, so a default one is passed along and the pid,
  // as text, is the name that injected failures and the log go by.
  Element none;
  std::string name = fmt::format("{}", pid);
  if (auto code = s.takeFailure(Call::observerCreate, none, name)) {
    return s.record(Call::observerCreate, none, name, *code);
  }
  // Each public creator supplies one kind of callback and leaves the other empty, so both are
  // empty only when the caller passed an empty one.
  if (pid <= 0 || (!callback && !infoCallback)) {
    return s.record(Call::observerCreate, none, name, kAXErrorIllegalArgument);
  }
  // The id is taken under the lock and only on success, so no two observers share one.
  // Subscriptions are matched by this id.
  observer =
      ObserverAccess::make(s.nextObserverId++, pid, std::move(callback), std::move(infoCallback));
  return s.record(Call::observerCreate, none, name, kAXErrorSuccess);
}

// Adding and removing a subscription: injected failures and checks of the
// observer and element, then `body` under the lock; the call is recorded.
template <typename Body>
AXErrorCode subscriptionCall(Call call, const ObserverRef& observer, const Element& element,
                             const std::string& notification, Body&& body) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The checks sit in a local function so that every early return ends in the single `record` call
  // below. The first failing check decides the code.
  auto answer = [&]() -> AXErrorCode {
    if (auto code = s.takeFailure(call, element, notification)) return *code;
    if (!observer) return kAXErrorInvalidUIElementObserver;
    if (element.isNull() || notification.empty()) return kAXErrorIllegalArgument;
    // This applies to removal as well: once an element no longer resolves, the call ends here and
    // its registrations are left alone.
    if (!s.resolve(element)) return kAXErrorInvalidUIElement;
    // An observer is bound to the pid it was created for and cannot subscribe to elements of
    // another process.
    if (element.pid() != observer->pid()) return kAXErrorIllegalArgument;
    // A subscription is identified by observer, element and notification together. The `refcon` is
    // not compared, so adding the same three again with another `refcon` is refused as already
    // registered, and the first one stays.
    return body(s, [&](const detail::Registration& r) {
      return r.observerId == observer->id() && r.element == element && r.name == notification;
    });
  };
  return s.record(call, element, notification, answer());
}

}  // namespace

AXErrorCode observerCreate(int32_t pid, ObserverCallback callback, ObserverRef& observer) {
  return createObserver(pid, std::move(callback), {}, observer);
}

AXErrorCode observerCreateWithInfoCallback(int32_t pid, ObserverInfoCallback callback,
                                           ObserverRef& observer) {
  return createObserver(pid, {}, std::move(callback), observer);
}

AXErrorCode observerAddNotification(const ObserverRef& observer, const Element& element,
                                    const std::string& notification, void* refcon) {
  return subscriptionCall(
      Call::observerAddNotification, observer, element, notification,
      [&](detail::State& s, auto matches) {
        if (std::any_of(s.registrations.begin(), s.registrations.end(), matches)) {
          return kAXErrorNotificationAlreadyRegistered;
        }
        s.registrations.push_back({observer->id(), observer, element, notification, refcon});
        return kAXErrorSuccess;
      });
}

AXErrorCode observerRemoveNotification(const ObserverRef& observer, const Element& element,
                                       const std::string& notification) {
  return subscriptionCall(Call::observerRemoveNotification, observer, element, notification,
                          [&](detail::State& s, auto matches) {
                            // Adding refuses duplicates, so at most one registration matches; a
                            // count of zero means the pair was not subscribed.
                            return std::erase_if(s.registrations, matches) == 0
                                       ? kAXErrorNotificationNotRegistered
                                       : kAXErrorSuccess;
                          });
}

std::shared_ptr<dispatch::RunLoopSource> observerGetRunLoopSource(const ObserverRef& observer) {
  return observer ? observer->runLoopSource() : nullptr;
}

}  // namespace platform::ax
