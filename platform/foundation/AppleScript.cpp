/*
 * Checks, compiles and runs script sources and turns failures into error records with
 * platform-style keys. initWithSource() admits only text that passes a UTF-8 check; executing
 * compiles on first need, keeps the compiled script for later runs and wraps the result in a
 * descriptor. Each execution is also logged in a process-wide list, and a planted failure can be
 * reported in place of the next run. One lock per script guards the compiled form and a shared one
 * guards the log and the planted failure; neither is held while compiling or running.
 */
#include "platform/foundation/AppleScript.h"

#include <fmt/format.h>

#include "platform/foundation/AppleScriptInterpreter.h"
#include "platform/foundation/AppleScriptSyntax.h"

namespace platform::foundation {
namespace {

std::mutex engineMutex;
std::vector<std::string> executed;
std::optional<ScriptError> injectedFailure;

bool isValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    // Zero means a byte that cannot start a character, such as a stray continuation byte; the
    // second test catches a sequence cut off by the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// NSRange counts UTF-16 units: a character beyond the basic plane counts two.
std::size_t utf16Length(const std::string& text, std::size_t begin, std::size_t end) {
  std::size_t units = 0;
  for (std::size_t i = begin; i < end && i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

AppleScriptErrorInfo errorInfoFor(const std::string& source, int number, const std::string& brief,
                                  const std::string& appName, syntax::SourceRange range) {
  AppleScriptErrorInfo info;
  info.number = number;
  info.briefMessage = brief;
  info.appName = appName;
  info.message = appName.empty() ? brief : appName + " got an error: " + brief;
  // Byte offsets become UTF-16 units here: with one two-byte character and otherwise ASCII ahead
  // of it, a range starting at byte 5 gets location 4.
  info.rangeLocation = utf16Length(source, 0, range.begin);
  info.rangeLength = utf16Length(source, range.begin, range.end);
  return info;
}

std::string quotedForDescription(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Nested lists and records are described by recursion, so a list holding the text a and an empty
// list reads [ "a", [ ] ].
std::string describeValue(const ScriptValue& value) {
  if (value.isMissing()) return "null()";
  if (value.isText()) return quotedForDescription(value.text());
  if (value.isList()) {
    std::string out = "[ ";
    for (std::size_t i = 0; i < value.list().size(); ++i)
      out += (i ? ", " : "") + describeValue(value.list()[i]);
    return out + (value.list().empty() ? "]" : " ]");
  }
  if (value.isRecord()) {
    std::string out = "{ ";
    for (std::size_t i = 0; i < value.record().size(); ++i)
      out +=
          (i ? ", " : "") + value.record()[i].first + ":" + describeValue(value.record()[i].second);
    return out + (value.record().empty() ? "}" : " }");
  }
  return value.sourceText();
}

}  // namespace

// Lists, records and the missing value give nullopt rather than an empty string, so a caller can
// tell them from empty text.
std::optional<std::string> AppleEventDescriptor::stringValue() const {
  if (value_.isText()) return value_.text();
  if (value_.isNumber() || value_.isBoolean()) return value_.sourceText();
  return std::nullopt;
}

std::string AppleEventDescriptor::description() const {
  return "<NSAppleEventDescriptor: " + describeValue(value_) + ">";
}

std::map<std::string, std::string> AppleScriptErrorInfo::dictionary() const {
  std::map<std::string, std::string> entries{
      {"NSAppleScriptErrorMessage", message},
      {"NSAppleScriptErrorBriefMessage", briefMessage},
      {"NSAppleScriptErrorNumber", std::to_string(number)},
      {"NSAppleScriptErrorRange", fmt::format("NSRange: {{{}, {}}}", rangeLocation, rangeLength)},
  };
  if (!appName.empty()) entries["NSAppleScriptErrorAppName"] = appName;
  return entries;
}

std::string AppleScriptErrorInfo::description() const {
  std::string out = "{";
  for (const auto& [key, value] : dictionary()) {
    bool numeric = key == "NSAppleScriptErrorNumber";
    out += fmt::format("{} = {}; ", key, numeric ? value : quotedForDescription(value));
  }
  // Drops the space after the last semicolon, so the closing brace follows it directly.
  if (out.size() > 1) out.pop_back();
  return out + "}";
}

std::shared_ptr<NSAppleScript> NSAppleScript::initWithSource(std::string source) {
  if (!isValidUtf8(source)) return nullptr;
  return std::make_shared<NSAppleScript>(std::move(source));
}

bool NSAppleScript::isCompiled() const {
  std::lock_guard lock(mutex_);
  return compiled_ != nullptr;
}

// A failed compilation is not remembered, so a later call compiles again. errorInfo may be null,
// and it is left untouched on success.
bool NSAppleScript::compileAndReturnError(std::optional<AppleScriptErrorInfo>* errorInfo) {
  {
    std::lock_guard lock(mutex_);
    if (compiled_) return true;
  }
  // Compiling reads the applications' terminology: done without the lock.
  auto outcome = syntax::compileAppleScript(source_);
  if (auto* error = std::get_if<syntax::CompileError>(&outcome)) {
    if (errorInfo)
      *errorInfo =
          errorInfoFor(source_, scriptErrors::syntaxError, error->message, {}, error->range);
    return false;
  }
  std::lock_guard lock(mutex_);
  // Another thread may have compiled the same source meanwhile; the result stored first is kept
  // and this one is dropped.
  if (!compiled_) compiled_ = std::get<std::shared_ptr<const syntax::Script>>(outcome);
  return true;
}

std::optional<AppleEventDescriptor> NSAppleScript::executeAndReturnError(
    std::optional<AppleScriptErrorInfo>* errorInfo) {
  std::optional<ScriptError> injected;
  {
    std::lock_guard lock(engineMutex);
    // A long session runs many scripts: only the latest are kept.
    constexpr std::size_t kKeptSources = 1000;
    if (executed.size() >= kKeptSources) executed.erase(executed.begin());
    // Logged before compiling, so scripts that fail to compile and those given an injected failure
    // appear in the list too.
    executed.push_back(source_);
    // The swap hands the failure over and clears it under the lock, so a single execution receives
    // it, whichever script object comes first.
    injected.swap(injectedFailure);
  }
  // The script is neither compiled nor run in this case, and the reported range spans the whole
  // source.
  if (injected) {
    if (errorInfo)
      *errorInfo = errorInfoFor(source_, injected->number(), injected->message(),
                                injected->applicationName(), {0, source_.size()});
    return std::nullopt;
  }
  if (!compileAndReturnError(errorInfo)) return std::nullopt;
  std::shared_ptr<const syntax::Script> script;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the compiled script alive during the run, which happens with the
    // lock released.
    script = compiled_;
  }
  syntax::RunOutcome outcome = syntax::runAppleScript(*script);
  if (outcome.failure) {
    const ScriptError& error = outcome.failure->error;
    if (errorInfo)
      *errorInfo = errorInfoFor(source_, error.number(), error.message(), error.applicationName(),
                                outcome.failure->range);
    return std::nullopt;
  }
  return AppleEventDescriptor(std::move(outcome.result));
}

namespace appleScriptEngine {

std::vector<std::string> executedSources() {
  std::lock_guard lock(engineMutex);
  return executed;
}

void clearExecutedSources() {
  std::lock_guard lock(engineMutex);
  executed.clear();
}

void failNextExecution(int number, std::string message) {
  std::lock_guard lock(engineMutex);
  // Replaces a failure still waiting, so two calls in a row affect one execution, with the later
  // number and message.
  injectedFailure.emplace(number, std::move(message));
}

}  // namespace appleScriptEngine

}  // namespace platform::foundation
