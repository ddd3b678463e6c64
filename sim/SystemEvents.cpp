/*
 * Answers what scripts ask of the application itself: the words it knows, its processes and login
 * items, and the making of new login items. Processes come from the workspace and login items from
 * LoginItems, each wrapped in a script object that does its own lookups afterwards. Classes and
 * properties not handled here go to the base class. The object has no fields of its own, so the
 * state lies in the workspace and the login items file.
 */
#include "sim/SystemEvents.h"

#include "platform/appkit/Workspace.h"
#include "sim/LoginItems.h"
#include "sim/SystemEventsObjects.h"

namespace sim {

using platform::foundation::ScriptError;
using platform::foundation::ScriptObjectPtr;
using platform::foundation::ScriptTerminology;
using platform::foundation::ScriptValue;
namespace scriptErrors = platform::foundation::scriptErrors;

std::shared_ptr<SystemEvents> SystemEvents::install() {
  auto systemEvents = std::make_shared<SystemEvents>();
  platform::foundation::registerScriptableApplication(name, systemEvents);
  return systemEvents;
}

void SystemEvents::uninstall() {
  platform::foundation::registerScriptableApplication(name, nullptr);
}

// The tables listed here are the ones UIElementObject searches, so a new row there becomes a known
// word as well. The extra words have no row and are matched by hand in the object classes, so a
// new one must be added in both places.
ScriptTerminology SystemEvents::terminology() const {
  ScriptTerminology terms;
  for (const auto& entry : uiElementClasses()) terms.classes.push_back(entry.className);
  for (const char* extra : {"process", "application process", "attribute", "login item"})
    terms.classes.push_back(extra);
  for (const auto& entry : uiElementProperties()) terms.properties.push_back(entry.property);
  for (const char* extra :
       {"frontmost", "visible", "bundle identifier", "unix id", "path", "hidden", "kind"})
    terms.properties.push_back(extra);
  terms.commands = {"click"};
  return terms;
}

std::vector<ScriptObjectPtr> SystemEvents::elements(const std::string& className) {
  std::vector<ScriptObjectPtr> out;
  if (className == "process" || className == "application process") {
    for (const auto& app : platform::appkit::Workspace::shared().runningApplications()) {
      // Terminated entries and those without a positive pid are left out, so positions in the
      // answer count only the others.
      if (app->isTerminated() || app->processIdentifier() <= 0) continue;
      out.push_back(std::make_shared<ProcessObject>(app->processIdentifier(),
                                                    app->localizedName().value_or("")));
    }
    return out;
  }
  if (className == "login item") {
    auto items = LoginItems::list();
    // A damaged file raises an error here, so a script can't mistake it for an empty list.
    if (!items) throw ScriptError(-10000, "The login items could not be read.", name);
    for (const auto& item : *items) out.push_back(std::make_shared<LoginItemObject>(item.name));
    return out;
  }
  return ScriptObject::elements(className);
}

ScriptValue SystemEvents::property(const std::string& property) {
  // The parameter is called property so that name still means the class constant.
  if (property == "name") return ScriptValue(std::string(name));
  return ScriptObject::property(property);
}

ScriptObjectPtr SystemEvents::make(const std::string& className,
                                   const ScriptValue::Record& properties) {
  if (className != "login item") return ScriptObject::make(className, properties);
  LoginItem item;
  // Unknown labels and values of the wrong type are passed over. A path given as a number
  // therefore leaves the path empty and ends in the error below.
  for (const auto& [label, value] : properties) {
    if (label == "path" && value.isText()) item.path = value.text();
    if (label == "name" && value.isText()) item.name = value.text();
    if (label == "hidden" && value.isBoolean()) item.hidden = value.boolean();
  }
  if (item.path.empty())
    throw ScriptError(scriptErrors::cannotMakeType, "Can't make a login item without a path.",
                      name);
  if (item.name.empty()) item.name = LoginItems::nameForPath(item.path);
  // A false answer covers both a damaged file and a failed write; the script gets the same error
  // for either.
  if (!LoginItems::add(item))
    throw ScriptError(-10000, "The login items could not be written.", name);
  return std::make_shared<LoginItemObject>(item.name);
}

}  // namespace sim
