#pragma once
// Stand-in for binding a control's value to a key of the shared user-defaults
// controller ("values.<key>"), as an interface resource does: the control
// shows the key's value when it is bound (the window loads) and writes it to
// the standard user-defaults store whenever the user changes it, just before
// the control sends its action message. Main thread only.

#include <string>

#include "platform/appkit/Control.h"

namespace platform::appkit {

// What of the control is bound, and how the setting holds it.
enum class BoundValue {
  text,           // the control's text, stored as text
  number,         // the control's doubleValue, stored as a double
  integer,        // the same, truncated toward zero, stored as an integer
  state,          // a button's state, stored as a Boolean (on: true)
  selectedTitle,  // a pop-up's selected item's title, stored as text
};

// Binds `control` to `key`, showing the key's value at once. A number is read
// from the text as doubleValue reads it (0 for text that begins with none or
// with a number that is not finite). A control of the wrong class for `value`
// (state of a text field) shows and stores nothing. Binding again replaces
// the earlier binding.
void bindToUserDefaults(Control& control, BoundValue value, std::string key);

}  // namespace platform::appkit
