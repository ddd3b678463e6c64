#include "platform/appkit/Button.h"

namespace platform::appkit {

bool Button::performClick() {
  if (!isEnabled()) return false;
  // The click may end in anything, also in this button's removal.
  auto keepAlive = sharedAs<Button>();
  if (type_ != ButtonType::momentaryPushIn) state_ = state_ == stateOn ? stateOff : stateOn;
  sendAction();
  return true;
}

}  // namespace platform::appkit
