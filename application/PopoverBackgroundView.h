#pragma once
// The dark background of the gain popover, arrow included: fills its whole
// bounds with the platform's control dark shadow colour. Main thread only.

#include "platform/appkit/View.h"

namespace Brindlemoor {

class PopoverBackgroundView : public platform::appkit::View {
 public:
  using View::View;

  // Fills the bounds (not only `dirtyRect`) with the current context's
  // compositing operation (source-over outside any context).
  void drawRect(platform::appkit::Rect dirtyRect) override;
};

}  // namespace Brindlemoor
