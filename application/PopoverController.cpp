#include "application/PopoverController.h"

#include "application/InvisibleWindowController.h"
#include "application/PopoverContentViewController.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Fatal.h"

namespace Brindlemoor {

namespace appkit = platform::appkit;

PopoverController::PopoverController() : popoverView_(appkit::Popover::make()) {}

void PopoverController::showPopover(std::shared_ptr<System> system, appkit::Point point) {
  if (platform::dispatch::isMainThread()) {
    showPopoverOnMain(std::move(system), point);
    return;
  }
  platform::dispatch::mainQueue()->async(
      [self = sharedAs<PopoverController>(), system = std::move(system), point]() mutable {
        self->showPopoverOnMain(std::move(system), point);
      });
}

void PopoverController::showPopoverOnMain(std::shared_ptr<System> system, appkit::Point point) {
  auto anchor = std::make_shared<InvisibleWindowController>();
  auto window = anchor->window();
  if (window) {
    window->setFrame({point, {3, 30}}, true);
    window->setBackgroundColor(appkit::Color::clearColor());
    window->setStyleMask(appkit::windowStyle::borderless);
  }
  anchor->showWindow(this);

  popoverView_ = appkit::Popover::make();
  popoverView_->setAnimates(false);
  popoverView_->setBehavior(appkit::PopoverBehavior::transient);
  auto content = std::make_shared<PopoverContentViewController>();
  content->popoverView = popoverView_;
  content->system = std::move(system);
  content->anchorWindowController = anchor;
  popoverView_->setContentViewController(content);

  if (!window) platform::fatalError("InvisibleWindowController: the anchor window is missing");
  auto contentView = window->contentView();
  if (!contentView) {
    platform::fatalError("InvisibleWindowController: the anchor window has no content view");
  }
  popoverView_->show(contentView->bounds(), contentView, appkit::RectEdge::maxX);
}

}  // namespace Brindlemoor
