#pragma once
// Stand-in for NSButton: a title, an image name, a type that decides whether a
// click toggles its state, the state (off 0, on 1) and the highlight.
// Main thread only.

#include <string>

#include "platform/appkit/Control.h"

namespace platform::appkit {

// NSControlStateValue.
inline constexpr long stateOff = 0;
inline constexpr long stateOn = 1;

// NSButtonType values the application uses.
enum class ButtonType {
  momentaryPushIn = 7,  // a push button: a click only sends the action
  pushOnPushOff = 1,    // a toggle: a click flips the state, then sends
  switchButton = 3,     // a check box: as pushOnPushOff
};

class Button : public Control {
 public:
  using Control::Control;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // The named image the button shows ("" for none).
  const std::string& imageName() const { return imageName_; }
  void setImageName(std::string name) { imageName_ = std::move(name); }

  ButtonType buttonType() const { return type_; }
  void setButtonType(ButtonType type) { type_ = type; }

  long state() const { return state_; }
  void setState(long state) { state_ = state; }

  bool isHighlighted() const { return highlighted_; }
  // highlight: shows the button as the default choice (or not).
  void highlight(bool flag) { highlighted_ = flag; }

  // The user clicks the button (performClick:): nothing when it is disabled;
  // otherwise a toggle or check box flips its state, then the action is sent.
  // Answers whether the click happened.
  bool performClick();

 private:
  std::string title_;
  std::string imageName_;
  ButtonType type_ = ButtonType::momentaryPushIn;
  long state_ = stateOff;
  bool highlighted_ = false;
};

}  // namespace platform::appkit
