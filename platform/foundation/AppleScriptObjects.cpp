/*
 * Gives script values their comparison, lookup and text form, gives application objects default
 * answers that throw ScriptError, and keeps the table of applications by name. Lists and records
 * are compared and printed by recursion into their items. The table is shared by the whole process
 * and is touched only under registryMutex.
 */
#include "platform/foundation/AppleScriptObjects.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace platform::foundation {

// Needs an integer or a real: for other kinds std::get throws bad_variant_access.
double ScriptValue::number() const {
  return isInteger() ? static_cast<double>(integer()) : std::get<double>(storage_);
}

// The pointer leads into this value's own storage, so it holds only as long as the value lives
// unchanged. With a repeated label the first one wins.
const ScriptValue* ScriptValue::field(const std::string& label) const {
  for (const auto& [key, value] : record())
    if (key == label) return &value;
  return nullptr;
}

bool ScriptValue::equals(const ScriptValue& other) const {
  // Comes before the kind check, because integers and reals sit in different alternatives and 2
  // would otherwise differ from 2.0.
  if (isNumber() && other.isNumber()) return number() == other.number();
  if (storage_.index() != other.storage_.index()) return false;
  if (isList()) {
    const List& a = list();
    const List& b = other.list();
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!a[i].equals(b[i])) return false;
    return true;
  }
  if (isRecord()) {
    const Record& a = record();
    const Record& b = other.record();
    if (a.size() != b.size()) return false;
    // Labels are matched by position, so {a:1, b:2} and {b:2, a:1} are not equal.
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].first != b[i].first || !a[i].second.equals(b[i].second)) return false;
    return true;
  }
  if (isBoolean()) return boolean() == other.boolean();
  if (isText()) return text() == other.text();
  if (isObject()) return object() == other.object();
  return true;  // both missing value
}

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string ScriptValue::sourceText() const {
  struct Visitor {
    std::string operator()(Missing) const { return "missing value"; }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    // An e marks an exponent, and an n appears in both inf and nan; such texts get no .0 added.
    std::string operator()(double value) const {
      std::string text = fmt::format("{}", value);
      // A real keeps its decimal point, as AppleScript shows 2.0.
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return text;
    }
    std::string operator()(const std::string& value) const { return quoted(value); }
    std::string operator()(const List& value) const {
      std::string out = "{";
      for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + value[i].sourceText();
      return out + "}";
    }
    std::string operator()(const Record& value) const {
      std::string out = "{";
      for (size_t i = 0; i < value.size(); ++i)
        out += (i ? ", " : "") + value[i].first + ":" + value[i].second.sourceText();
      return out + "}";
    }
    std::string operator()(const ScriptObjectPtr& value) const {
      return value ? value->specifier() : "missing value";
    }
  };
  return std::visit(Visitor{}, storage_);
}

// Declared noreturn in the class, which is why perform and make below can end with a call to it
// and no return value.
void ScriptObject::notUnderstood(const std::string& what) const {
  throw ScriptError(
      scriptErrors::notUnderstood,
      fmt::format("{} doesn't understand the \u201c{}\u201d message.", specifier(), what),
      applicationName());
}

// Throws cannotGet, the number that a script's exists reads as absence rather than as a failure.
std::vector<ScriptObjectPtr> ScriptObject::elements(const std::string& className) {
  throw ScriptError(scriptErrors::cannotGet,
                    fmt::format("Can't get every {} of {}.", className, specifier()),
                    applicationName());
}

ScriptValue ScriptObject::property(const std::string& name) {
  throw ScriptError(scriptErrors::cannotGet, fmt::format("Can't get {} of {}.", name, specifier()),
                    applicationName());
}

void ScriptObject::setProperty(const std::string& name, const ScriptValue&) {
  throw ScriptError(scriptErrors::cannotSet, fmt::format("Can't set {} of {}.", name, specifier()),
                    applicationName());
}

ScriptValue ScriptObject::perform(const std::string& command) {
  notUnderstood(command);
}

void ScriptObject::remove() {
  notUnderstood("delete");
}

ScriptObjectPtr ScriptObject::make(const std::string&, const ScriptValue::Record&) {
  notUnderstood("make");
}

namespace {

std::mutex registryMutex;
// The map is built on first use, so registration works even during the static initialization of
// another source file. Callers hold registryMutex.
std::map<std::string, std::shared_ptr<ScriptableApplication>>& registry() {
  static std::map<std::string, std::shared_ptr<ScriptableApplication>> applications;
  return applications;
}

}  // namespace

void registerScriptableApplication(const std::string& name,
                                   std::shared_ptr<ScriptableApplication> application) {
  std::lock_guard lock(registryMutex);
  if (application)
    registry()[name] = std::move(application);
  else
    registry().erase(name);
}

// The caller gets a share in the application, so it stays alive if another thread unregisters it
// meanwhile. The lock ends with the call and is not held while the application works.
std::shared_ptr<ScriptableApplication> scriptableApplication(const std::string& name) {
  std::lock_guard lock(registryMutex);
  auto found = registry().find(name);
  return found == registry().end() ? nullptr : found->second;
}

}  // namespace platform::foundation
