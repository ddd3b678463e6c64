#pragma once
// Stand-in for NSObject's role as an action target and outlet owner, and for
// NSApplication sendAction:to:from:.
//
// A Responder answers action messages by selector name ("showAboutWindow:"),
// the way controls and menu items send them, and accepts outlets by name, the
// way an interface resource connects them. Subclasses list what they answer
// in their constructors. Action messages run on the main thread, like every
// user-interface call.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform::appkit {

// The root of what can be handed on as an action's sender or an outlet.
// Objects are held by shared pointer; sharedAs() gives one from `this`.
class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  template <typename T>
  std::shared_ptr<T> sharedAs() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }
};

class Responder : public Object {
 public:
  using ActionHandler = std::function<void(Object* sender)>;

  // Whether `selector` is one of this object's action messages.
  bool respondsToSelector(std::string_view selector) const;
  // Runs the action message `selector` with `sender` (which may be null) and
  // answers true, or answers false when this object has no such message.
  bool tryToPerform(std::string_view selector, Object* sender);

  // Connects the outlet `name` to `object` (setValue:forKey:). An outlet this
  // object does not declare is a fault of the interface resource: fatal, with
  // the name, as on the platform.
  virtual void setOutlet(std::string_view name, std::shared_ptr<Object> object);

 protected:
  // Declares an action message; the handler must not outlive this object
  // (the table is this object's own).
  void addAction(std::string selector, ActionHandler handler);

  // Declares a weak outlet stored in `*slot` (a member of this object). An
  // object of another type connected to it is a fault of the resource: fatal.
  template <typename T>
  void addOutlet(std::string name, std::weak_ptr<T>* slot) {
    outlets_[name] = [slot, name](const std::shared_ptr<Object>& object) {
      auto typed = std::dynamic_pointer_cast<T>(object);
      if (object && !typed) wrongOutletType(name);
      *slot = typed;
    };
  }

 private:
  [[noreturn]] static void wrongOutletType(std::string_view name);

  std::map<std::string, ActionHandler, std::less<>> actions_;
  std::map<std::string, std::function<void(const std::shared_ptr<Object>&)>, std::less<>> outlets_;
};

// NSApplication sendAction:to:from: — a target answers it itself; without a
// target the message travels the responder chain: the key window, its
// controller, the application ("terminate:") and the application's delegate
// when it answers action messages. Answers whether someone performed it.
// Main thread.
bool sendAction(std::string_view selector, const std::shared_ptr<Responder>& target,
                Object* sender);

// A weak outlet read for use: the object, or a fatal stop naming the outlet
// when the interface resource left it unconnected (or it went away).
template <typename T>
std::shared_ptr<T> requireOutlet(const std::weak_ptr<T>& outlet, std::string_view name);

[[noreturn]] void missingOutlet(std::string_view name);

template <typename T>
std::shared_ptr<T> requireOutlet(const std::weak_ptr<T>& outlet, std::string_view name) {
  if (auto object = outlet.lock()) return object;
  missingOutlet(name);
}

}  // namespace platform::appkit
