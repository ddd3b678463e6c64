#pragma once
// "System Events" for the script engine (platform/foundation's NSAppleScript
// stand-in): scripts told to it reach
//   - application processes (`process "Logic Pro X"`): the workspace's
//     running applications, whose windows and interface elements are walked
//     and acted on through the accessibility client calls of platform/ax, as
//     the real one does (classes such as window, group, checkbox, scroll
//     area, splitter group, scroll bar, UI element and attribute; properties
//     such as name, description and value; the command click);
//   - login items (`every login item`, `make login item at end with
//     properties {path:..., hidden:...}`, `delete login item "..."`), kept by
//     LoginItems in a file under the user's home folder.
//
// Thread safety: scripts may run on several threads at once.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/AppleScriptObjects.h"

namespace sim {

class SystemEvents : public platform::foundation::ScriptableApplication {
 public:
  static constexpr const char* name = "System Events";

  // Registers a System Events with the script engine under its name,
  // replacing any earlier one, and answers it.
  static std::shared_ptr<SystemEvents> install();
  // Unregisters it: scripts told to it answer that it isn't running.
  static void uninstall();

  platform::foundation::ScriptTerminology terminology() const override;
  std::vector<platform::foundation::ScriptObjectPtr> elements(
      const std::string& className) override;
  platform::foundation::ScriptValue property(const std::string& name) override;
  platform::foundation::ScriptObjectPtr make(
      const std::string& className,
      const platform::foundation::ScriptValue::Record& properties) override;
  std::string specifier() const override { return "application \"System Events\""; }
  std::string applicationName() const override { return name; }
};

}  // namespace sim
