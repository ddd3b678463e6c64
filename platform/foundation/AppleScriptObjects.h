#pragma once
// The object model through which the AppleScript stand-in talks to scriptable
// applications. A script such as
//   tell application "System Events" to get the name of every login item
// is compiled against the application's terminology (its class, property and
// command names) and run by asking the application's objects for their
// elements and properties. The applications themselves live above platform
// (the simulated desktop registers "System Events"); platform only knows this
// interface.
//
// Objects are called on the thread that runs the script, and two scripts may
// run at once on two threads: implementations must be thread-safe.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::foundation {

class ScriptObject;
using ScriptObjectPtr = std::shared_ptr<ScriptObject>;

// One AppleScript value: missing value, a Boolean, an integer, a real, text,
// a list, a record (labelled values in order) or a reference to an
// application's object.
class ScriptValue {
 public:
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  using List = std::vector<ScriptValue>;
  using Record = std::vector<std::pair<std::string, ScriptValue>>;
  using Storage =
      std::variant<Missing, bool, std::int64_t, double, std::string, List, Record, ScriptObjectPtr>;

  ScriptValue() = default;
  ScriptValue(bool value) : storage_(value) {}
  ScriptValue(int value) : storage_(std::int64_t{value}) {}
  ScriptValue(std::int64_t value) : storage_(value) {}
  ScriptValue(double value) : storage_(value) {}
  ScriptValue(std::string value) : storage_(std::move(value)) {}
  ScriptValue(const char* value) : storage_(std::string(value)) {}
  ScriptValue(List value) : storage_(std::move(value)) {}
  ScriptValue(Record value) : storage_(std::move(value)) {}
  ScriptValue(ScriptObjectPtr value) : storage_(std::move(value)) {}

  bool isMissing() const { return std::holds_alternative<Missing>(storage_); }
  bool isBoolean() const { return std::holds_alternative<bool>(storage_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(storage_); }
  bool isReal() const { return std::holds_alternative<double>(storage_); }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isText() const { return std::holds_alternative<std::string>(storage_); }
  bool isList() const { return std::holds_alternative<List>(storage_); }
  bool isRecord() const { return std::holds_alternative<Record>(storage_); }
  bool isObject() const { return std::holds_alternative<ScriptObjectPtr>(storage_); }

  bool boolean() const { return std::get<bool>(storage_); }
  std::int64_t integer() const { return std::get<std::int64_t>(storage_); }
  // An integer or a real as a double.
  double number() const;
  const std::string& text() const { return std::get<std::string>(storage_); }
  const List& list() const { return std::get<List>(storage_); }
  const Record& record() const { return std::get<Record>(storage_); }
  const ScriptObjectPtr& object() const { return std::get<ScriptObjectPtr>(storage_); }
  // The value under a record's label, or none.
  const ScriptValue* field(const std::string& label) const;

  // AppleScript's `is`: numbers compare by value whatever their kind, texts
  // exactly (code point by code point), objects by identity, lists and
  // records item by item.
  bool equals(const ScriptValue& other) const;

  // The value as AppleScript source shows it: "text", 12, 1.5, true,
  // {1, 2}, {name:"x"}, missing value, or an object's specifier.
  std::string sourceText() const;

  const Storage& storage() const { return storage_; }

 private:
  Storage storage_;
};

// A failure answered by a script's run: an AppleScript error number and the
// message without the application prefix ("Can't get window 1."). The
// application that raised it, if any, prefixes the full message.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(int number, std::string message, std::string applicationName = {})
      : std::runtime_error(message),
        number_(number),
        message_(std::move(message)),
        applicationName_(std::move(applicationName)) {}
  int number() const { return number_; }
  const std::string& message() const { return message_; }
  const std::string& applicationName() const { return applicationName_; }

 private:
  int number_;
  std::string message_;
  std::string applicationName_;
};

// Error numbers the engine and applications answer.
namespace scriptErrors {
inline constexpr int cannotGet = -1728;       // errAENoSuchObject
inline constexpr int invalidIndex = -1719;    // errAEIllegalIndex
inline constexpr int cannotSet = -10006;      // errAEWriteDenied
inline constexpr int notUnderstood = -1708;   // errAEEventNotHandled
inline constexpr int cannotMakeType = -1700;  // errAECoercionFail
inline constexpr int applicationNotRunning = -600;
inline constexpr int variableNotDefined = -2753;
inline constexpr int syntaxError = -2741;
inline constexpr int generic = -2700;
}  // namespace scriptErrors

// An object of a scriptable application. Every operation may throw
// ScriptError; the defaults answer that the object doesn't understand it.
class ScriptObject {
 public:
  virtual ~ScriptObject() = default;

  // Every element of the class named `className` (a class of the
  // application's terminology), in the application's order.
  virtual std::vector<ScriptObjectPtr> elements(const std::string& className);
  // A property's value; throws cannotGet when the object has none.
  virtual ScriptValue property(const std::string& name);
  virtual void setProperty(const std::string& name, const ScriptValue& value);
  // A command of the terminology sent to this object (`click`).
  virtual ScriptValue perform(const std::string& command);
  // Whether the object is still there (`exists`).
  virtual bool exists() { return true; }
  // `delete`.
  virtual void remove();
  // `make new <className> at end with properties {...}` sent to this
  // container: answers the new object.
  virtual ScriptObjectPtr make(const std::string& className, const ScriptValue::Record& properties);

  // How results and error messages name the object, e.g.
  //   login item "Brindlemoor" of application "System Events"
  virtual std::string specifier() const = 0;
  // The application that answers for the object (prefix of error messages).
  virtual std::string applicationName() const = 0;

 protected:
  [[noreturn]] void notUnderstood(const std::string& what) const;
};

// The words a scriptable application adds to scripts inside its tell block.
// Names are lower case and may have several words ("ui element").
struct ScriptTerminology {
  std::vector<std::string> classes;
  std::vector<std::string> properties;
  std::vector<std::string> commands;  // each takes one direct object
};

class ScriptableApplication : public ScriptObject {
 public:
  virtual ScriptTerminology terminology() const = 0;
};

// The applications a script can address by name. The simulated desktop
// registers its own; a null application unregisters. Thread-safe.
void registerScriptableApplication(const std::string& name,
                                   std::shared_ptr<ScriptableApplication> application);
std::shared_ptr<ScriptableApplication> scriptableApplication(const std::string& name);

}  // namespace platform::foundation
