/*
 * Simulates a finished edit, setting the new text before the action is sent.
 */
#include "platform/appkit/TextField.h"

namespace platform::appkit {

bool TextField::enterText(std::string text) {
  if (!isEnabled() || !editable_) return false;
  // The action may release the last other reference to this field.
  auto keepAlive = sharedAs<TextField>();
  setStringValue(std::move(text));
  sendAction();
  return true;
}

}  // namespace platform::appkit
