#pragma once
// One edit the system can make in Logic Pro: its kind, the step or value it
// applies, the hot key that triggers it and where its key command is stored.
//
// The shell builds one Action per kind at launch and changes the step values,
// hot key and description later from the Preferences window (main thread)
// while the automation may be reading the same Action on a worker. Every field
// is therefore read and written through accessors that are safe from any
// thread: the numbers are atomics, the rest sits behind a mutex and is handed
// out as a copy.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "application/ActionTarget.h"

namespace HotKey {
class HotKey;
}

namespace Brindlemoor {

class Action {
 public:
  Action(ActionTarget target, std::shared_ptr<HotKey::HotKey> hotKey, std::string description,
         std::string defaultsKey, double value_1, double value_2);

  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  ActionTarget target() const { return target_.load(); }
  void setTarget(ActionTarget target) { target_.store(target); }

  // The first step or value: decibels for the gain kinds, the fade-length step
  // for the fade kinds, the curve step for the curve kinds.
  double value_1() const { return value_1_.load(); }
  void setValue_1(double value) { value_1_.store(value); }

  // The fade-out step of the fade-in-and-out kinds; 0 otherwise.
  double value_2() const { return value_2_.load(); }
  void setValue_2(double value) { value_2_.store(value); }

  // The registered hot key of the stored key command, or null. The Action
  // owns it: replacing or clearing it ends the old hot key once no one else
  // holds it.
  std::shared_ptr<HotKey::HotKey> hotKey() const;
  void setHotKey(std::shared_ptr<HotKey::HotKey> hotKey);

  // The key command's display text (title of its key-command button).
  std::string description() const;
  void setDescription(std::string description);

  // The user-defaults key under which the key command is stored.
  std::string defaultsKey() const;
  void setDefaultsKey(std::string defaultsKey);

 private:
  std::atomic<ActionTarget> target_;
  std::atomic<double> value_1_;
  std::atomic<double> value_2_;
  mutable std::mutex mutex_;
  std::shared_ptr<HotKey::HotKey> hotKey_;
  std::string description_;
  std::string defaultsKey_;
};

using ActionPtr = std::shared_ptr<Action>;
using ActionTable = std::map<ActionTarget, ActionPtr>;

// The table's Action for `target`, or null when it has none.
ActionPtr lookupAction(ActionTarget target, const ActionTable& actions);

}  // namespace Brindlemoor
