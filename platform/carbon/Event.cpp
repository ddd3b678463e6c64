/*
 * Builds hot-key events and reads them back, with a null event giving 0 for its kind and class.
 * Parameter reads ask the call log for an injected status first and record their result last.
 */
#include "platform/carbon/Event.h"

#include "platform/carbon/CallLog.h"

namespace platform::carbon {

EventRef makeHotKeyEvent(uint32_t kind, EventHotKeyID hotKeyID) {
  auto event = std::make_shared<Event>(kEventClassKeyboard, kind);
  event->setParameter(kEventParamDirectObject, hotKeyID);
  return event;
}

uint32_t GetEventKind(const EventRef& event) {
  return event ? event->kind() : 0;
}

OSType GetEventClass(const EventRef& event) {
  return event ? event->eventClass() : 0;
}

// Writes the output only when the parameter is really read; an injected status, even noErr, leaves
// it as it was.
OSStatus GetEventParameter(const EventRef& event, EventParamName name, EventParamType type,
                           EventHotKeyID& out) {
  OSStatus status;
  if (auto injected = CallLog::takeInjected(Call::getEventParameter)) {
    status = *injected;
  } else if (!event) {
    status = paramErr;
  } else if (auto it = event->params_.find(name); it == event->params_.end()) {
    status = eventParameterNotFoundErr;
  } else if (type != typeEventHotKeyID || it->second.type != typeEventHotKeyID ||
             !std::holds_alternative<EventHotKeyID>(it->second.value)) {
    // A plain number may carry the hot-key type tag, so the held alternative is checked too;
    // otherwise std::get below would throw.
    status = errAECoercionFail;
  } else {
    out = std::get<EventHotKeyID>(it->second.value);
    status = noErr;
  }
  CallLog::record({.call = Call::getEventParameter, .status = status});
  return status;
}

}  // namespace platform::carbon
