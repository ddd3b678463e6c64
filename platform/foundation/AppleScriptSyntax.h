#pragma once
// The compiled form of an AppleScript: the statements and expressions of the
// subset the stand-in understands. Built by `compileAppleScript`, run by
// `runAppleScript`; immutable once built, so one compiled script may run on
// several threads at once.

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/AppleScriptObjects.h"

namespace platform::foundation::syntax {

struct SourceRange {
  std::size_t begin = 0;  // byte offsets into the source
  std::size_t end = 0;
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Literal {
  ScriptValue value;
};
struct Variable {
  std::string name;  // lower case: AppleScript names ignore case
};
struct ListExpr {
  std::vector<ExprPtr> items;
};
struct RecordExpr {
  std::vector<std::string> labels;
  std::vector<ExprPtr> values;
};
struct ApplicationExpr {
  std::string name;
};
struct ItExpr {};

// `window 1`, `login item "x"`, `group n`, `1st checkbox`, `last window`,
// `every login item`, each optionally `of <container>` and `whose <test>`.
struct ElementExpr {
  enum class Selector { byKey, ordinal, last, every };
  std::string className;
  Selector selector = Selector::byKey;
  ExprPtr key;               // byKey: a number selects by index, a text by name
  std::int64_t ordinal = 0;  // ordinal: 1 for 1st
  ExprPtr container;         // none: the tell target, or the object a whose test examines
  ExprPtr test;              // whose
  std::string testText;      // the test as written, for messages
};

// `<property> of <container>`.
struct PropertyExpr {
  std::string name;
  ExprPtr container;  // none: as for ElementExpr
};

struct ComparisonExpr {
  bool negated = false;
  ExprPtr left;
  ExprPtr right;
};

// `exists <reference>`, or bare `exists` for the tell target.
struct ExistsExpr {
  ExprPtr operand;
};

struct Expr {
  std::variant<Literal, Variable, ListExpr, RecordExpr, ApplicationExpr, ItExpr, ElementExpr,
               PropertyExpr, ComparisonExpr, ExistsExpr>
      node;
  SourceRange range;
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct SetStmt {
  ExprPtr target;  // a Variable or a PropertyExpr
  ExprPtr value;
};
struct TellStmt {
  ExprPtr target;
  Block body;
};
struct TryStmt {
  Block body;
  bool hasHandler = false;
  std::string errorVariable;  // `on error msg`: empty when not named
  Block handler;
};
struct IfStmt {
  ExprPtr condition;
  Block thenBlock;
  Block elseBlock;
};
struct ReturnStmt {
  ExprPtr value;  // may be null
};
struct CommandStmt {
  std::string command;  // an application command such as "click", or "delete"
  ExprPtr operand;
};
struct MakeStmt {
  std::string className;
  ExprPtr container;   // `at end of <container>`; none: the tell target
  ExprPtr properties;  // may be null
};
struct ExprStmt {
  ExprPtr value;  // also `get <expr>`
};

struct Stmt {
  std::variant<SetStmt, TellStmt, TryStmt, IfStmt, ReturnStmt, CommandStmt, MakeStmt, ExprStmt>
      node;
  SourceRange range;
};

struct Script {
  Block statements;
};

// A compile failure: what was expected and where.
struct CompileError {
  std::string message;
  SourceRange range;
};

// Compiles `source`; the terminology of each application named in a
// `tell application "..."` comes from the registered scriptable
// applications. Answers the script or the first error.
std::variant<std::shared_ptr<const Script>, CompileError> compileAppleScript(
    const std::string& source);

}  // namespace platform::foundation::syntax
