/*
 * Loads a controller's view on the first request and keeps it for later ones.
 */
#include "platform/appkit/ViewController.h"

#include "platform/appkit/InterfaceResources.h"
#include "platform/log/Fatal.h"

namespace platform::appkit {

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    view_ = loadViewResource(nibName_, sharedAs<ViewController>());
    if (!view_) platform::fatalError("Could not load the nib named " + nibName_);
    // view_ is already set here, so an override may call view() without loading again.
    viewDidLoad();
  }
  return view_;
}

}  // namespace platform::appkit
