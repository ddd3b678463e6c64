#include "application/PopoverBackgroundView.h"

#include "platform/appkit/Graphics.h"

namespace Brindlemoor {

namespace appkit = platform::appkit;

void PopoverBackgroundView::drawRect(appkit::Rect) {
  appkit::Color::controlDarkShadowColor().setFill();
  auto* context = appkit::GraphicsContext::current();
  appkit::rectFillUsingOperation(
      bounds(), context ? context->compositingOperation : appkit::CompositingOperation::sourceOver);
}

}  // namespace Brindlemoor
