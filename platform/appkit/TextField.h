#pragma once
// Stand-in for NSTextField: an editable text whose action is sent when the
// user ends editing (Return or leaving the field). Main thread only.

#include <string>

#include "platform/appkit/Control.h"

namespace platform::appkit {

class TextField : public Control {
 public:
  using Control::Control;

  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }

  // The user replaces the text with `text` and ends editing: nothing when the
  // field is disabled or not editable; otherwise the text changes and the
  // action is sent. Answers whether the text was taken.
  bool enterText(std::string text);

 private:
  bool editable_ = true;
};

}  // namespace platform::appkit
