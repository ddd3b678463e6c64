/*
 * Dispatches messages by name through two tables per object, one of actions and one of outlets,
 * which must be filled before use. sendAction tries its candidates in turn through tryToPerform,
 * whose false result means that no handler is registered, not that a handler failed. An undeclared
 * or mistyped outlet stops the program, while an unknown action is merely answered with false.
 */
#include "platform/appkit/Responder.h"

#include <string>

#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/WindowController.h"
#include "platform/log/Fatal.h"

namespace platform::appkit {

bool Responder::respondsToSelector(std::string_view selector) const {
  return actions_.contains(selector);
}

bool Responder::tryToPerform(std::string_view selector, Object* sender) {
  auto it = actions_.find(selector);
  if (it == actions_.end()) return false;
  // A copy: the action may replace this object's table or end its owner.
  auto handler = it->second;
  handler(sender);
  return true;
}

void Responder::setOutlet(std::string_view name, std::shared_ptr<Object> object) {
  auto it = outlets_.find(name);
  if (it == outlets_.end())
    platform::fatalError("This class is not key value coding-compliant for the key " +
                         std::string(name));
  // A null object passes the type check in addOutlet's closure and so clears the slot.
  it->second(object);
}

void Responder::addAction(std::string selector, ActionHandler handler) {
  // Registering a selector a second time replaces its earlier handler.
  actions_[std::move(selector)] = std::move(handler);
}

void Responder::wrongOutletType(std::string_view name) {
  platform::fatalError("The object connected to the outlet " + std::string(name) +
                       " is not of the outlet's type");
}

void missingOutlet(std::string_view name) {
  platform::fatalError("The outlet " + std::string(name) + " is not connected");
}

bool sendAction(std::string_view selector, const std::shared_ptr<Responder>& target,
                Object* sender) {
  // A given target has the last word: when it lacks the selector, the chain below is not tried.
  if (target) return target->tryToPerform(selector, sender);
  if (auto window = Window::keyWindow()) {
    if (window->tryToPerform(selector, sender)) return true;
    if (auto controller = window->windowController();
        controller && controller->tryToPerform(selector, sender))
      return true;
  }
  auto& application = Application::shared();
  // Reached only when neither the key window nor its controller took the message, so either can
  // override it.
  if (selector == "terminate:") {
    application.terminate();
    return true;
  }
  auto delegate = application.delegate();
  if (auto* responder = dynamic_cast<Responder*>(delegate.get()))
    return responder->tryToPerform(selector, sender);
  return false;
}

}  // namespace platform::appkit
