#pragma once
// Stand-in for NSAppleScript and the result and error it hands back.
//
// A script is compiled from its source text and run by a real parser and
// interpreter of the AppleScript subset this system's scripts use: tell
// blocks (also `tell ... to <statement>`), `set`, `try` / `on error` /
// `end try`, `if ... then`, `return`, `get`, element references (`group 2
// of group 1 of w`, `1st window whose value of attribute "AXMain" is true`,
// `every login item`), properties, `exists`, the applications' commands
// (`click`), `delete` and `make ... at end with properties {...}`. Anything
// else is a compile error. Applications are reached through the registry of
// AppleScriptObjects.h; the simulated desktop registers "System Events".
//
// Thread-safety: a script object may be compiled and executed from several
// threads at once; every execution has its own variables.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/AppleScriptObjects.h"

namespace platform::foundation {

namespace syntax {
struct Script;
}

// NSAppleEventDescriptor, as far as a script's result goes.
class AppleEventDescriptor {
 public:
  explicit AppleEventDescriptor(ScriptValue value) : value_(std::move(value)) {}

  // The result as text: a text, or a number or Boolean coerced to text; none
  // for missing value, lists, records and objects.
  std::optional<std::string> stringValue() const;
  // The descriptor's description, e.g.
  //   <NSAppleEventDescriptor: [ "Brindlemoor", "Mail" ]>
  std::string description() const;
  const ScriptValue& value() const { return value_; }

 private:
  ScriptValue value_;
};

// The error dictionary of a failed compile or run.
struct AppleScriptErrorInfo {
  std::string message;       // NSAppleScriptErrorMessage ("System Events got an error: ...")
  std::string briefMessage;  // NSAppleScriptErrorBriefMessage
  int number = 0;            // NSAppleScriptErrorNumber
  std::string appName;       // NSAppleScriptErrorAppName; empty when no application raised it
  // NSAppleScriptErrorRange, in UTF-16 units of the source like NSRange.
  std::size_t rangeLocation = 0;
  std::size_t rangeLength = 0;

  // The dictionary's entries, keys as the platform names them, values as text.
  std::map<std::string, std::string> dictionary() const;
  // The dictionary on one line:
  //   {NSAppleScriptErrorBriefMessage = "..."; NSAppleScriptErrorNumber = -1728; ...}
  std::string description() const;
};

class NSAppleScript {
 public:
  // initWithSource: answers none when the source is not valid UTF-8 text.
  static std::shared_ptr<NSAppleScript> initWithSource(std::string source);

  const std::string& source() const { return source_; }
  bool isCompiled() const;

  // compileAndReturnError: true once the script is compiled; on failure,
  // *errorInfo (when given) receives the error.
  bool compileAndReturnError(std::optional<AppleScriptErrorInfo>* errorInfo = nullptr);

  // executeAndReturnError: compiles when needed, then runs synchronously on
  // the calling thread. Answers the result (a null descriptor's value is
  // missing value when the script gives none), or none with *errorInfo set.
  std::optional<AppleEventDescriptor> executeAndReturnError(
      std::optional<AppleScriptErrorInfo>* errorInfo = nullptr);

  explicit NSAppleScript(std::string source) : source_(std::move(source)) {}

 private:
  std::string source_;
  mutable std::mutex mutex_;
  std::shared_ptr<const syntax::Script> compiled_;
};

// What tests observe and inject.
namespace appleScriptEngine {
// The sources of the latest 1,000 executions, in order.
std::vector<std::string> executedSources();
void clearExecutedSources();
// The next execution fails with this error before it runs anything.
void failNextExecution(int number, std::string message);
}  // namespace appleScriptEngine

}  // namespace platform::foundation
