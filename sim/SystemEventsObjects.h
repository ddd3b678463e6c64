#pragma once
// The objects "System Events" hands to scripts: application processes and
// their interface elements, read and acted on through the accessibility
// client calls (platform/ax) as the real one does, their attributes, and
// login items. Each object is an immutable reference (an element handle, a
// name), so it is safe on any thread; what it refers to may be gone by the
// time it is used, which the calls answer as an error.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ax/Element.h"
#include "platform/foundation/AppleScriptObjects.h"

namespace sim {

namespace scripting = platform::foundation;

// The UI element classes of System Events and the roles they stand for;
// "UI element" stands for every role.
struct UIElementClass {
  const char* className;
  const char* role;
};
const std::vector<UIElementClass>& uiElementClasses();

// The properties of a UI element and the attributes they read.
struct UIElementProperty {
  const char* property;
  const char* attribute;
};
const std::vector<UIElementProperty>& uiElementProperties();

class UIElementObject : public scripting::ScriptObject {
 public:
  UIElementObject(platform::ax::Element element, std::string specifier)
      : element_(element), specifier_(std::move(specifier)) {}

  std::vector<scripting::ScriptObjectPtr> elements(const std::string& className) override;
  scripting::ScriptValue property(const std::string& name) override;
  void setProperty(const std::string& name, const scripting::ScriptValue& value) override;
  // "click": presses the element.
  scripting::ScriptValue perform(const std::string& command) override;
  bool exists() override;
  std::string specifier() const override { return specifier_; }
  std::string applicationName() const override { return "System Events"; }

  const platform::ax::Element& element() const { return element_; }

 private:
  platform::ax::Element element_;
  std::string specifier_;
};

// An application process: its element is the application element.
class ProcessObject : public UIElementObject {
 public:
  ProcessObject(int32_t pid, std::string name);
  scripting::ScriptValue property(const std::string& name) override;
  bool exists() override;

 private:
  int32_t pid_;
  std::string name_;
};

// `attribute "AXMain" of window 1`: its name and value.
class AttributeObject : public scripting::ScriptObject {
 public:
  AttributeObject(platform::ax::Element element, std::string name, std::string ownerSpecifier)
      : element_(element), name_(std::move(name)), owner_(std::move(ownerSpecifier)) {}
  scripting::ScriptValue property(const std::string& name) override;
  void setProperty(const std::string& name, const scripting::ScriptValue& value) override;
  std::string specifier() const override;
  std::string applicationName() const override { return "System Events"; }

 private:
  platform::ax::Element element_;
  std::string name_;
  std::string owner_;
};

class LoginItemObject : public scripting::ScriptObject {
 public:
  explicit LoginItemObject(std::string name) : name_(std::move(name)) {}
  scripting::ScriptValue property(const std::string& name) override;
  bool exists() override;
  void remove() override;
  std::string specifier() const override;
  std::string applicationName() const override { return "System Events"; }

 private:
  std::string name_;
};

}  // namespace sim
