#pragma once
// The top element of one running application: where a walk through another
// application's interface starts. Found by process identifier or by bundle
// identifier among the workspace's running applications.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AXLayer/Observer.h"
#include "AXLayer/UIElement.h"
#include "platform/appkit/RunningApplication.h"

namespace AXLayer {

class Application : public UIElement {
 public:
  using UIElement::UIElement;

  // The platform's application element for `pid`, without asking whether
  // such a process runs; none for a negative identifier.
  static std::shared_ptr<Application> withKnownPid(int32_t pid);
  // None when the application has terminated.
  static std::shared_ptr<Application> withRunningApplication(
      const std::shared_ptr<platform::appkit::RunningApplication>& runningApplication);
  // None when no running application has that identifier.
  static std::shared_ptr<Application> withPid(int32_t pid);

  // Every running application that may have a user interface (activation
  // policy other than prohibited), in the workspace's order.
  static std::vector<std::shared_ptr<Application>> runningWithUserInterface();
  // Every running application whose bundle identifier is exactly
  // `bundleIdentifier`, in the workspace's order; empty when none runs.
  static std::vector<std::shared_ptr<Application>> runningWithBundleIdentifier(
      const std::string& bundleIdentifier);

  // The application's windows, front to back as the platform lists them;
  // none when it has no windows attribute or no value. Other failures throw,
  // and an entry that is no element throws -25201 IllegalArgument.
  std::optional<std::vector<UIElementRef>> windowElements() const;

  // An observer of this application's process, attached to the calling
  // thread's run loop (Observer::make); none when the element is no longer
  // valid. Any other failure stops the program.
  std::shared_ptr<Observer> makeObserver(Observer::Callback callback) const;
  std::shared_ptr<Observer> makeObserver(Observer::CallbackWithInfo callback) const;

 private:
  template <typename Callback>
  std::shared_ptr<Observer> observerWith(Callback callback) const;
};

}  // namespace AXLayer
