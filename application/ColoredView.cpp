#include "application/ColoredView.h"

#include "application/PopoverBackgroundView.h"
#include "platform/appkit/Window.h"

namespace Brindlemoor {

namespace appkit = platform::appkit;

void ColoredView::viewDidMoveToWindow() {
  View::viewDidMoveToWindow();
  if (backgroundView_) return;
  auto ownWindow = window();
  auto content = ownWindow ? ownWindow->contentView() : nullptr;
  auto frameView = content ? content->superview() : nullptr;
  if (!frameView) return;
  backgroundView_ = std::make_shared<PopoverBackgroundView>(frameView->bounds());
  backgroundView_->setAutoresizingMask(appkit::autoresizing::widthSizable |
                                       appkit::autoresizing::heightSizable);
  frameView->addSubview(backgroundView_, appkit::WindowOrderingMode::below, frameView.get());
}

bool ColoredView::performKeyEquivalent(const appkit::Event&) {
  return true;
}

}  // namespace Brindlemoor
