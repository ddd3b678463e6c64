/*
 * Finds running applications, wraps each as the top element of its interface and makes observers
 * for its process. withPid() looks the process up and passes through withRunningApplication() to
 * withKnownPid(), which creates the element; the two list methods filter the workspace's
 * applications through runningWhere() and end in the same place.
 */
#include "AXLayer/Application.h"

#include "platform/appkit/Workspace.h"
#include "platform/ax/Accessibility.h"
#include "platform/log/Fatal.h"

namespace AXLayer {

using platform::appkit::ActivationPolicy;
using platform::appkit::RunningApplication;
using platform::appkit::Workspace;

namespace {

// The applications of the workspace that `keep` accepts and that run as a
// process of their own.
template <typename Keep>
std::vector<std::shared_ptr<Application>> runningWhere(Keep&& keep) {
  std::vector<std::shared_ptr<Application>> out;
  for (const auto& running : Workspace::shared().runningApplications()) {
    // `keep` comes last, so the filters only ever see applications that still run and have a
    // usable process identifier.
    if (running->isTerminated() || running->processIdentifier() < 0 || !keep(*running)) continue;
    if (auto app = Application::withKnownPid(running->processIdentifier())) {
      out.push_back(std::move(app));
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<Application> Application::withKnownPid(int32_t pid) {
  if (pid < 0) return nullptr;
  return std::make_shared<Application>(platform::ax::createApplication(pid));
}

std::shared_ptr<Application> Application::withRunningApplication(
    const std::shared_ptr<RunningApplication>& runningApplication) {
  // The null test lets withPid() pass its lookup result straight in, found or not.
  if (!runningApplication || runningApplication->isTerminated()) return nullptr;
  return withKnownPid(runningApplication->processIdentifier());
}

std::shared_ptr<Application> Application::withPid(int32_t pid) {
  return withRunningApplication(RunningApplication::withProcessIdentifier(pid));
}

std::vector<std::shared_ptr<Application>> Application::runningWithUserInterface() {
  return runningWhere([](const RunningApplication& running) {
    return running.activationPolicy() != ActivationPolicy::prohibited;
  });
}

std::vector<std::shared_ptr<Application>> Application::runningWithBundleIdentifier(
    const std::string& bundleIdentifier) {
  return runningWhere([&](const RunningApplication& running) {
    return running.bundleIdentifier() == bundleIdentifier;
  });
}

std::optional<std::vector<UIElementRef>> Application::windowElements() const {
  return readArrayAttribute<UIElementRef>("AXWindows");
}

// One body for both closure types: the type of `callback` selects the matching Observer::make
// overload.
template <typename Callback>
std::shared_ptr<Observer> Application::observerWith(Callback callback) const {
  try {
    // processID() is read inside the try, so an AXError from it is handled like one from make():
    // -25202 InvalidUIElement returns null, while -25204 CannotComplete, for example, stops the
    // program.
    return Observer::make(processID(), std::move(callback));
  } catch (const AXError& error) {
    if (error.code() == kAXErrorInvalidUIElement) return nullptr;
    platform::fatalError("Caught unexpected error creating observer: " + error.description());
  }
}

std::shared_ptr<Observer> Application::makeObserver(Observer::Callback callback) const {
  return observerWith(std::move(callback));
}

std::shared_ptr<Observer> Application::makeObserver(Observer::CallbackWithInfo callback) const {
  return observerWith(std::move(callback));
}

}  // namespace AXLayer
