#pragma once
// Runs a compiled AppleScript. Each run has its own variables, so one
// compiled script may run on several threads at once.

#include <optional>
#include <string>

#include "platform/foundation/AppleScriptSyntax.h"

namespace platform::foundation::syntax {

struct RunFailure {
  ScriptError error;
  SourceRange range;  // the statement that failed
};

struct RunOutcome {
  ScriptValue result;  // the returned value, else the last statement's value
  std::optional<RunFailure> failure;
};

RunOutcome runAppleScript(const Script& script);

}  // namespace platform::foundation::syntax
