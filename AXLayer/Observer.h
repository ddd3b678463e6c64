#pragma once
// Observer: delivers the accessibility notifications of one process (a
// window was created, a value changed, ...) to a closure, with the element
// and the notification typed.
//
// Made with make(), which attaches it at once to the calling thread's run
// loop in the default mode; notifications arrive while that run loop turns,
// and the closure runs on its thread. It may be attached to further run loops
// (each attach and detach acts on the calling thread's run loop). It
// remembers every run loop it was attached to and leaves each when it is
// destroyed, wherever that happens; once destroyed, nothing more reaches its
// closure, not even notifications already on their way.
//
// The closure gets the observer as a shared pointer: holding it there keeps
// the observer alive. Subscriptions end with the observer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AXLayer/AXNotification.h"
#include "AXLayer/UIElement.h"
#include "platform/ax/Observer.h"
#include "platform/ax/Value.h"
#include "platform/dispatch/RunLoop.h"

namespace AXLayer {

class Application;

class Observer : public std::enable_shared_from_this<Observer> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Info = std::optional<platform::ax::Dictionary>;
  using Callback = std::function<void(const std::shared_ptr<Observer>& observer,
                                      const UIElementRef& element, AXNotification notification)>;
  // The same with the info dictionary the process attached; none when it
  // attached none.
  using CallbackWithInfo =
      std::function<void(const std::shared_ptr<Observer>& observer, const UIElementRef& element,
                         AXNotification notification, const Info& info)>;

  // Creates the platform observer for `pid` and attaches it to the calling
  // thread's run loop. Throws the platform's AXError when it cannot be
  // created; then no run loop was touched.
  static std::shared_ptr<Observer> make(int32_t pid, Callback callback);
  static std::shared_ptr<Observer> make(int32_t pid, CallbackWithInfo callback);

  Observer(Passkey, int32_t pid, Callback callback, CallbackWithInfo callbackWithInfo);
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  int32_t pid() const { return pid_; }
  // The platform observer, owned.
  const platform::ax::ObserverRef& axObserver() const { return axObserver_; }

  // Adds or removes the run-loop source on the calling thread's run loop,
  // default mode.
  void attachToRunLoop();
  void detachFromRunLoop();

  // Subscribing a pair twice, and unsubscribing one never subscribed, are
  // successes; any other failure throws its AXError.
  void subscribe(AXNotification notification, const UIElement& element);
  void unsubscribe(AXNotification notification, const UIElement& element);

  // The application of `pid`, made on first read and kept; replaceable.
  std::shared_ptr<Application> application();
  void setApplication(std::shared_ptr<Application> application);

 private:
  // The platform's delivery entry: `refcon` is the subscribing observer.
  void deliverNotification(const platform::ax::Element& element, const std::string& name,
                           const Info& info, void* refcon);
  static std::shared_ptr<Observer> create(int32_t pid, Callback callback,
                                          CallbackWithInfo callbackWithInfo);

  const int32_t pid_;
  platform::ax::ObserverRef axObserver_;
  const Callback callback_;
  const CallbackWithInfo callbackWithInfo_;

  std::mutex mutex_;  // guards the two below
  std::shared_ptr<Application> application_;
  std::vector<platform::dispatch::RunLoop*> runLoops_;
};

}  // namespace AXLayer
