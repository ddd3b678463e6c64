#pragma once
// Stand-in for interface resources (nib files): builders registered under a
// resource name. Loading a resource runs its builder with the object that
// loads it (the "owner": a window or view controller), and the builder makes
// the window or view with its controls, connects the owner's outlets
// (Responder::setOutlet) and points the controls' actions at the owner.
//
// Registration is safe from any thread; loading runs on the main thread, and
// no lock is held while a builder runs.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/appkit/Responder.h"

namespace platform::appkit {

class View;
class Window;

using WindowResourceBuilder =
    std::function<std::shared_ptr<Window>(const std::shared_ptr<Responder>& owner)>;
using ViewResourceBuilder =
    std::function<std::shared_ptr<View>(const std::shared_ptr<Responder>& owner)>;

// A later registration under the same name replaces the earlier one.
void registerWindowResource(std::string name, WindowResourceBuilder builder);
void registerViewResource(std::string name, ViewResourceBuilder builder);
// Takes the resource away (tests: a missing resource).
void removeInterfaceResource(std::string_view name);
bool hasInterfaceResource(std::string_view name);

// Builds the window resource `name` for `owner`; null, with "Unable to load
// nib file: <name>" in the system log, when there is no such resource.
std::shared_ptr<Window> loadWindowResource(std::string_view name,
                                           const std::shared_ptr<Responder>& owner);
// Builds the view resource `name` for `owner`; null when there is none.
std::shared_ptr<View> loadViewResource(std::string_view name,
                                       const std::shared_ptr<Responder>& owner);

}  // namespace platform::appkit
