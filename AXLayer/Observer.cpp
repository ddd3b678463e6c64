/*
 * Connects a platform observer to a C++ closure. create() registers a small forwarding function
 * with the platform and attaches the observer to the current run loop; subscribe() then names the
 * notifications wanted, and each one that arrives passes through deliverNotification(), which
 * types it and calls the closure. The mutex protects the cached application and the list of run
 * loops, which may be used from several threads.
 */
#include "AXLayer/Observer.h"

#include <algorithm>

#include "AXLayer/Application.h"
#include "platform/ax/Accessibility.h"
#include "platform/log/Fatal.h"
#include "platform/log/Log.h"

namespace AXLayer {

namespace ax = platform::ax;
using platform::dispatch::RunLoop;
using platform::dispatch::RunLoopMode;

Observer::Observer(Passkey, int32_t pid, Callback callback, CallbackWithInfo callbackWithInfo)
    : pid_(pid), callback_(std::move(callback)), callbackWithInfo_(std::move(callbackWithInfo)) {}

std::shared_ptr<Observer> Observer::make(int32_t pid, Callback callback) {
  return create(pid, std::move(callback), nullptr);
}

std::shared_ptr<Observer> Observer::make(int32_t pid, CallbackWithInfo callback) {
  return create(pid, nullptr, std::move(callback));
}

std::shared_ptr<Observer> Observer::create(int32_t pid, Callback callback,
                                           CallbackWithInfo callbackWithInfo) {
  auto observer =
      std::make_shared<Observer>(Passkey{}, pid, std::move(callback), std::move(callbackWithInfo));
  // The platform holds the observer only weakly: what is already on its way
  // when the observer goes finds nobody and is dropped.
  std::weak_ptr<Observer> weak = observer;
  auto deliver = [weak](const ax::Element& element, const std::string& name, const Info& info,
                        void* refcon) {
    if (auto self = weak.lock()) self->deliverNotification(element, name, info, refcon);
  };
  ax::AXErrorCode code;
  // The closure type decides which platform call is used, since only one of them supplies the info
  // dictionary. The plain form passes nullopt so that both share one delivery path.
  if (observer->callbackWithInfo_) {
    code = ax::observerCreateWithInfoCallback(
        pid,
        [deliver](const ax::ObserverRef&, const ax::Element& element, const std::string& name,
                  const Info& info, void* refcon) { deliver(element, name, info, refcon); },
        observer->axObserver_);
  } else {
    code = ax::observerCreate(
        pid,
        [deliver](const ax::ObserverRef&, const ax::Element& element, const std::string& name,
                  void* refcon) { deliver(element, name, std::nullopt, refcon); },
        observer->axObserver_);
  }
  // Thrown before attaching, so a failed creation leaves no source on the run loop.
  if (code != kAXErrorSuccess) throw AXError(code);
  observer->attachToRunLoop();
  return observer;
}

Observer::~Observer() {
  // Every run loop it was attached to, not only this thread's: a source left
  // behind would keep the platform observer's work queued where nobody wants it.
  auto source = ax::observerGetRunLoopSource(axObserver_);
  // The list holds bare pointers, and a thread's run loop may be gone before the observer is.
  // Hence the static removeIfAlive, which takes the pointer, instead of a call on the loop itself.
  for (RunLoop* loop : runLoops_) RunLoop::removeIfAlive(loop, source, RunLoopMode::defaultMode);
}

void Observer::attachToRunLoop() {
  RunLoop& loop = RunLoop::current();
  loop.add(ax::observerGetRunLoopSource(axObserver_), RunLoopMode::defaultMode);
  std::lock_guard lock(mutex_);
  // Attaching twice on one thread records the loop once, so a single detach is enough to forget
  // it.
  if (std::find(runLoops_.begin(), runLoops_.end(), &loop) == runLoops_.end()) {
    runLoops_.push_back(&loop);
  }
}

void Observer::detachFromRunLoop() {
  RunLoop& loop = RunLoop::current();
  loop.remove(ax::observerGetRunLoopSource(axObserver_), RunLoopMode::defaultMode);
  std::lock_guard lock(mutex_);
  std::erase(runLoops_, &loop);
}

void Observer::subscribe(AXNotification notification, const UIElement& element) {
  // `this` travels as the refcon and comes back with each notification, where
  // deliverNotification() checks it.
  ax::AXErrorCode code = ax::observerAddNotification(axObserver_, element.element(),
                                                     std::string(rawValue(notification)), this);
  if (code != kAXErrorSuccess && code != kAXErrorNotificationAlreadyRegistered) {
    throw AXError(code);
  }
}

void Observer::unsubscribe(AXNotification notification, const UIElement& element) {
  ax::AXErrorCode code = ax::observerRemoveNotification(axObserver_, element.element(),
                                                        std::string(rawValue(notification)));
  if (code != kAXErrorSuccess && code != kAXErrorNotificationNotRegistered) throw AXError(code);
}

std::shared_ptr<Application> Observer::application() {
  std::lock_guard lock(mutex_);
  // Made under the lock, so two threads asking first still share one Application. After
  // setApplication(nullptr) the next call makes a new one.
  if (!application_) application_ = Application::withKnownPid(pid_);
  return application_;
}

void Observer::setApplication(std::shared_ptr<Application> application) {
  std::lock_guard lock(mutex_);
  application_ = std::move(application);
}

void Observer::deliverNotification(const ax::Element& element, const std::string& name,
                                   const Info& info, void* refcon) {
  // subscribe() registers `this`, so any other value means the subscription was not made through
  // this observer, and the program stops.
  if (refcon != this) platform::fatalError("userData should be an AXLayer.Observer");
  auto wrapped = std::make_shared<UIElement>(element);
  auto notification = fromRawValue<AXNotification>(name);
  if (!notification) {
    platform::log::NSLog("Unknown AX notification " + name + " received");
    return;
  }
  // Works only because create() builds observers with make_shared; shared_from_this() needs an
  // owning shared pointer.
  auto self = shared_from_this();
  // The closure runs without the mutex held. It may therefore call application(),
  // attachToRunLoop() or detachFromRunLoop() on the observer, which would deadlock if this
  // non-recursive mutex were already locked here.
  if (callbackWithInfo_) {
    callbackWithInfo_(self, wrapped, *notification, info);
  } else if (callback_) {
    callback_(self, wrapped, *notification);
  }
}

}  // namespace AXLayer
