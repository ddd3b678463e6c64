#pragma once
// Stand-in for NSControl: a view with an enabled flag, a tag, a value and a
// target-action pair. A user's interaction (a click, typing, a choice) acts
// only on an enabled control and then sends the action message to the target,
// or along the responder chain when there is none (sendAction in
// Responder.h). Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/View.h"

namespace platform::appkit {

class Control : public View {
 public:
  using View::View;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  long tag() const { return tag_; }
  void setTag(long tag) { tag_ = tag; }

  std::shared_ptr<Responder> target() const { return target_.lock(); }
  // The target is held weakly, as on the platform.
  void setTarget(const std::shared_ptr<Responder>& target) { target_ = target; }
  const std::string& action() const { return action_; }
  void setAction(std::string selector) { action_ = std::move(selector); }

  const std::string& stringValue() const { return stringValue_; }
  void setStringValue(std::string value) { stringValue_ = std::move(value); }
  // The number the text begins with (leading blanks skipped), 0 when it
  // begins with none: "75" 75, " -1.5e2dB" -150, "abc" 0.
  double doubleValue() const;

  // Sends the action message with this control as sender; false when the
  // control has no action or nobody performed it. A bound control first
  // stores its value (UserDefaultsBinding.h).
  bool sendAction();

  // What stores the control's value in the setting it is bound to (set up by
  // bindToUserDefaults); none when unbound.
  void setStoreBoundValue(std::function<void()> store) { storeBoundValue_ = std::move(store); }

 private:
  std::function<void()> storeBoundValue_;
  bool enabled_ = true;
  long tag_ = 0;
  std::weak_ptr<Responder> target_;
  std::string action_;
  std::string stringValue_;
};

// The number `text` begins with, as the platform's doubleValue reads it; 0
// when it begins with none or with one too large for a double.
double leadingDouble(std::string_view text);

}  // namespace platform::appkit
