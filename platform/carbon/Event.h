#pragma once
// Carbon events: a class, a kind and typed parameters. The simulated keyboard
// makes hot-key events; tests may build any event, including malformed ones
// (a missing parameter, one of another type, a foreign signature, an unknown
// kind), and send it to a target.

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <variant>

#include "platform/carbon/Status.h"

namespace platform::carbon {

using FourCharCode = uint32_t;
using OSType = FourCharCode;
using EventParamName = OSType;
using EventParamType = OSType;

// The four characters of `code` packed first-to-most-significant ('keyb').
constexpr FourCharCode fourCC(const char (&code)[5]) {
  return (FourCharCode(uint8_t(code[0])) << 24) | (FourCharCode(uint8_t(code[1])) << 16) |
         (FourCharCode(uint8_t(code[2])) << 8) | FourCharCode(uint8_t(code[3]));
}

inline constexpr OSType kEventClassKeyboard = fourCC("keyb");
inline constexpr uint32_t kEventHotKeyPressed = 5;
inline constexpr uint32_t kEventHotKeyReleased = 6;
inline constexpr EventParamName kEventParamDirectObject = fourCC("----");
inline constexpr EventParamType typeEventHotKeyID = fourCC("hkid");
inline constexpr EventParamType typeUInt32 = fourCC("magn");

// The identifier a hot key is registered with: the registrant's signature and
// its own number for the key.
struct EventHotKeyID {
  OSType signature = 0;
  uint32_t id = 0;
  bool operator==(const EventHotKeyID&) const = default;
};

struct EventTypeSpec {
  OSType eventClass = 0;
  uint32_t eventKind = 0;
  bool operator==(const EventTypeSpec&) const = default;
};

// One event. Built once and then only read, so it may be handed across threads.
class Event {
 public:
  using Value = std::variant<EventHotKeyID, uint32_t>;

  Event(OSType eventClass, uint32_t kind) : class_(eventClass), kind_(kind) {}

  OSType eventClass() const { return class_; }
  uint32_t kind() const { return kind_; }

  void setParameter(EventParamName name, EventHotKeyID value) {
    params_[name] = {typeEventHotKeyID, value};
  }
  void setParameter(EventParamName name, EventParamType type, uint32_t value) {
    params_[name] = {type, value};
  }

 private:
  friend OSStatus GetEventParameter(const std::shared_ptr<const Event>&, EventParamName,
                                    EventParamType, EventHotKeyID&);
  struct Parameter {
    EventParamType type;
    Value value;
  };
  OSType class_;
  uint32_t kind_;
  std::map<EventParamName, Parameter> params_;
};

using EventRef = std::shared_ptr<const Event>;

// A keyboard-class hot-key event (kind pressed or released) whose direct
// object is `hotKeyID`.
EventRef makeHotKeyEvent(uint32_t kind, EventHotKeyID hotKeyID);

uint32_t GetEventKind(const EventRef& event);
OSType GetEventClass(const EventRef& event);

// Reads a parameter holding an EventHotKeyID into `out`: paramErr for no
// event, eventParameterNotFoundErr when the event lacks `name`,
// errAECoercionFail when it holds another type than `type` or `type` is not
// typeEventHotKeyID. Counts as a call of the event manager (it can be made to
// fail and is logged, see EventManager).
OSStatus GetEventParameter(const EventRef& event, EventParamName name, EventParamType type,
                           EventHotKeyID& out);

}  // namespace platform::carbon
