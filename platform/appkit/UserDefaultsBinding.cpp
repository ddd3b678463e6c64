/*
 * Copies a value between a control and the standard user defaults, one direction per function:
 * show reads the setting into the control and store writes the control back. bindToUserDefaults
 * hands store to the control as a closure and then runs show once, so nothing here carries a later
 * change of the defaults to the control. Both switches choose the conversion by the same
 * BoundValue, so a new kind needs a case in each.
 */
#include "platform/appkit/UserDefaultsBinding.h"

#include "platform/appkit/Button.h"
#include "platform/appkit/PopUpButton.h"
#include "platform/foundation/UserDefaults.h"

namespace platform::appkit {
namespace {

using foundation::UserDefaults;

void show(Control& control, BoundValue value, const std::string& key) {
  auto defaults = UserDefaults::standard();
  switch (value) {
    case BoundValue::text:
    case BoundValue::number:
    case BoundValue::integer:
      // A key without a string value empties the control's text.
      control.setStringValue(defaults->stringForKey(key).value_or(""));
      return;
    case BoundValue::state:
      if (auto* button = dynamic_cast<Button*>(&control)) {
        button->setState(defaults->boolForKey(key) ? stateOn : stateOff);
      }
      return;
    case BoundValue::selectedTitle:
      if (auto* popUp = dynamic_cast<PopUpButton*>(&control)) {
        // Without a stored title the pop-up keeps its current selection.
        if (auto title = defaults->stringForKey(key)) popUp->selectItemWithTitle(*title);
      }
      return;
  }
}

void store(Control& control, BoundValue value, const std::string& key) {
  auto defaults = UserDefaults::standard();
  switch (value) {
    case BoundValue::text:
      defaults->setObject(control.stringValue(), key);
      return;
    case BoundValue::number:
      defaults->setObject(control.doubleValue(), key);
      return;
    // Text reading 3.9 is stored as 3, and -3.9 as -3.
    case BoundValue::integer:
      // Truncated and clamped as the store turns a double into an integer.
      defaults->setObject(foundation::DefaultsValue(control.doubleValue()).asInteger(), key);
      return;
    case BoundValue::state:
      if (auto* button = dynamic_cast<Button*>(&control)) {
        // Any state other than stateOn is stored as false.
        defaults->setObject(button->state() == stateOn, key);
      }
      return;
    case BoundValue::selectedTitle:
      if (auto* popUp = dynamic_cast<PopUpButton*>(&control)) {
        if (auto title = popUp->titleOfSelectedItem()) defaults->setObject(*title, key);
      }
      return;
  }
}

}  // namespace

void bindToUserDefaults(Control& control, BoundValue value, std::string key) {
  Control* bound = &control;
  // The control owns the closure, so the raw pointer never outlives it.
  control.setStoreBoundValue([bound, value, key] { store(*bound, value, key); });
  show(control, value, key);
}

}  // namespace platform::appkit
