/*
 * Runs a compiled script by walking its syntax tree: exec and eval pick the overload for a node
 * with std::visit, and expressions ask application objects for their elements and properties. Tell
 * targets wait unevaluated on a stack, and a Context tells an expression how much of that stack it
 * sees. Errors and returns travel up as exceptions until run() turns them into an outcome, unless
 * a script's try block handles the error first. Variables, tells and the last result live in the
 * Interpreter, which serves a single run.
 */
#include "platform/foundation/AppleScriptInterpreter.h"

#include <fmt/format.h>

#include <map>

namespace platform::foundation::syntax {
namespace {

// Carries a returned value out of nested blocks in one throw. It is unrelated to ScriptError, so a
// script's try block does not catch a return made inside it.
struct ReturnSignal {
  ScriptValue value;
};

class Interpreter {
 public:
  // Without a return, the answer is result_, left behind by the last statement that gave a value;
  // tell, if and try add none of their own. On an error the result stays missing value.
  RunOutcome run(const Script& script) {
    RunOutcome outcome;
    try {
      execBlock(script.statements);
      outcome.result = result_;
    } catch (const ReturnSignal& signal) {
      outcome.result = signal.value;
    } catch (const ScriptError& error) {
      outcome.failure = RunFailure{error, failedRange_.value_or(SourceRange{})};
    }
    return outcome;
  }

 private:
  // Where the implicit container of a reference comes from: the object a
  // whose test examines, else the innermost tell target.
  struct Context {
    // Counts the entries of tells_ that are in view: the innermost target is tells_[tellDepth -
    // 1], and 0 means that no object is told.
    std::size_t tellDepth = 0;
    ScriptObjectPtr it;
  };

  // -- statements ---------------------------------------------------------
  void execBlock(const Block& block) {
    for (const auto& statement : block) exec(*statement);
  }

  void exec(const Stmt& statement) {
    try {
      std::visit([&](const auto& node) { execNode(node); }, statement.node);
    } catch (const ScriptError&) {
      // The innermost statement names the failure.
      if (!failedRange_) failedRange_ = statement.range;
      throw;
    }
  }

  Context here() const { return Context{tells_.size(), nullptr}; }

  // The value is computed before the target's container is resolved. The parser admits only a
  // variable or a property as target, which the std::get below relies on.
  void execNode(const SetStmt& statement) {
    ScriptValue value = eval(*statement.value, here());
    if (auto* variable = std::get_if<Variable>(&statement.target->node)) {
      variables_[variable->name] = value;
    } else {
      const auto& property = std::get<PropertyExpr>(statement.target->node);
      ScriptObjectPtr object = requireObject(container(property.container, here()), property.name);
      object->setProperty(property.name, value);
    }
    result_ = value;
  }

  // Only the expression is pushed, not its value, so a target that does not exist raises no error
  // here. The error comes from the first statement of the body that needs the target.
  void execNode(const TellStmt& statement) {
    tells_.push_back(statement.target.get());
    // The catch-all also covers ReturnSignal, so the stack is balanced whichever way the body is
    // left.
    try {
      execBlock(statement.body);
    } catch (...) {
      tells_.pop_back();
      throw;
    }
    tells_.pop_back();
  }

  // A try without on error has an empty handler, so the error is dropped and the script goes on
  // after the block.
  void execNode(const TryStmt& statement) {
    std::size_t tellDepth = tells_.size();
    try {
      execBlock(statement.body);
    } catch (const ScriptError& error) {
      tells_.resize(tellDepth);
      // exec records a range only when none is set. Left in place, the range of this handled error
      // would be reported for a later, unrelated failure.
      failedRange_.reset();
      if (!statement.errorVariable.empty())
        variables_[statement.errorVariable] = ScriptValue(error.message());
      execBlock(statement.handler);
    }
  }

  // No coercion takes place: a condition such as 1 or "true" raises cannotMakeType instead of
  // choosing a branch.
  void execNode(const IfStmt& statement) {
    ScriptValue condition = eval(*statement.condition, here());
    if (!condition.isBoolean())
      throw ScriptError(scriptErrors::cannotMakeType,
                        fmt::format("Can't make {} into type boolean.", condition.sourceText()));
    execBlock(condition.boolean() ? statement.thenBlock : statement.elseBlock);
  }

  void execNode(const ReturnStmt& statement) {
    throw ReturnSignal{statement.value ? eval(*statement.value, here()) : ScriptValue()};
  }

  // A command goes to one object, so a list operand is refused by requireObject. delete leaves
  // missing value as the result.
  void execNode(const CommandStmt& statement) {
    ScriptValue operand = eval(*statement.operand, here());
    ScriptObjectPtr object = requireObject(operand, statement.command);
    if (statement.command == "delete") {
      object->remove();
      result_ = ScriptValue();
    } else {
      result_ = object->perform(statement.command);
    }
  }

  void execNode(const MakeStmt& statement) {
    ScriptObjectPtr target = requireObject(container(statement.container, here()), "make");
    ScriptValue::Record properties;
    // The parser lets through only a record literal here, so record() finds the kind it needs.
    if (statement.properties) properties = eval(*statement.properties, here()).record();
    result_ = ScriptValue(target->make(statement.className, properties));
  }

  void execNode(const ExprStmt& statement) { result_ = eval(*statement.value, here()); }

  // -- expressions -----------------------------------------------------------
  ScriptValue eval(const Expr& expr, const Context& context) {
    return std::visit([&](const auto& node) { return evalNode(node, context); }, expr.node);
  }

  ScriptValue evalNode(const Literal& node, const Context&) { return node.value; }

  ScriptValue evalNode(const Variable& node, const Context&) {
    auto found = variables_.find(node.name);
    if (found == variables_.end())
      throw ScriptError(scriptErrors::variableNotDefined,
                        fmt::format("The variable {} is not defined.", node.name));
    return found->second;
  }

  ScriptValue evalNode(const ListExpr& node, const Context& context) {
    ScriptValue::List items;
    for (const auto& item : node.items) items.push_back(eval(*item, context));
    return ScriptValue(std::move(items));
  }

  ScriptValue evalNode(const RecordExpr& node, const Context& context) {
    ScriptValue::Record record;
    for (std::size_t i = 0; i < node.labels.size(); ++i)
      record.emplace_back(node.labels[i], eval(*node.values[i], context));
    return ScriptValue(std::move(record));
  }

  ScriptValue evalNode(const ApplicationExpr& node, const Context&) {
    auto application = scriptableApplication(node.name);
    if (!application)
      throw ScriptError(scriptErrors::applicationNotRunning,
                        fmt::format("Application isn\u2019t running: \u201c{}\u201d.", node.name));
    return ScriptValue(ScriptObjectPtr(application));
  }

  ScriptValue evalNode(const ItExpr&, const Context& context) {
    if (context.it) return ScriptValue(context.it);
    return implicitContainer(context);
  }

  ScriptValue evalNode(const ComparisonExpr& node, const Context& context) {
    bool equal = eval(*node.left, context).equals(eval(*node.right, context));
    return ScriptValue(node.negated ? !equal : equal);
  }

  // Only cannotGet and invalidIndex mean that the thing is absent. Other errors, such as an
  // application that is not running, are passed on, so they can't be mistaken for false.
  ScriptValue evalNode(const ExistsExpr& node, const Context& context) {
    try {
      ScriptValue value = node.operand ? eval(*node.operand, context) : implicitContainer(context);
      if (value.isObject()) return ScriptValue(value.object() && value.object()->exists());
      return ScriptValue(!value.isMissing());
    } catch (const ScriptError& error) {
      if (error.number() == scriptErrors::cannotGet || error.number() == scriptErrors::invalidIndex)
        return ScriptValue(false);
      throw;
    }
  }

  ScriptValue evalNode(const PropertyExpr& node, const Context& context) {
    ScriptValue of = container(node.container, context);
    return propertyOf(of, node.name);
  }

  // Lists recurse, so the answer keeps the shape and order of the list, and one item that lacks
  // the property fails the whole request.
  ScriptValue propertyOf(const ScriptValue& of, const std::string& name) {
    if (of.isList()) {
      // `name of every login item`: the property of each.
      ScriptValue::List values;
      for (const auto& item : of.list()) values.push_back(propertyOf(item, name));
      return ScriptValue(std::move(values));
    }
    if (of.isRecord()) {
      if (const ScriptValue* value = of.field(name)) return *value;
      throw ScriptError(scriptErrors::cannotGet,
                        fmt::format("Can't get {} of {}.", name, of.sourceText()));
    }
    return requireObject(of, name)->property(name);
  }

  ScriptValue evalNode(const ElementExpr& node, const Context& context) {
    ScriptObjectPtr parent = requireObject(container(node.container, context), node.className);
    std::vector<ScriptObjectPtr> candidates = parent->elements(node.className);
    // The test runs before the selector, so positions count only matches: if the 2nd and 4th of
    // four candidates pass, the 2nd one whose ... is the 4th candidate.
    if (node.test) {
      std::vector<ScriptObjectPtr> kept;
      for (auto& candidate : candidates)
        if (passes(*node.test, candidate, context)) kept.push_back(std::move(candidate));
      candidates = std::move(kept);
    }
    auto describe = [&](const std::string& key) {
      std::string text = fmt::format("{} {} of {}", node.className, key, parent->specifier());
      if (node.test) text += " whose " + node.testText;
      return text;
    };
    auto byIndex = [&](std::int64_t index) -> ScriptValue {
      std::int64_t count = static_cast<std::int64_t>(candidates.size());
      // Positions start at 1, and negative ones count from the end. With 5 candidates, 2 gives
      // slot 1 and -1 gives slot 4, while -6 gives -1 and 0 gives 5, both out of range.
      std::int64_t position = index > 0 ? index - 1 : count + index;
      if (index == 0 || position < 0 || position >= count)
        throw ScriptError(
            scriptErrors::invalidIndex,
            fmt::format("Can't get {}. Invalid index.", describe(std::to_string(index))),
            parent->applicationName());
      return ScriptValue(candidates[static_cast<std::size_t>(position)]);
    };
    switch (node.selector) {
      case ElementExpr::Selector::every: {
        // No match is not an error for every: it answers an empty list, where the other selectors
        // throw.
        ScriptValue::List all(candidates.begin(), candidates.end());
        return ScriptValue(std::move(all));
      }
      case ElementExpr::Selector::ordinal:
        return byIndex(node.ordinal);
      case ElementExpr::Selector::last:
        return byIndex(-1);
      case ElementExpr::Selector::byKey:
        break;
    }
    ScriptValue key = eval(*node.key, context);
    if (key.isInteger()) return byIndex(key.integer());
    if (key.isReal() &&
        key.number() == static_cast<double>(static_cast<std::int64_t>(key.number())))
      return byIndex(static_cast<std::int64_t>(key.number()));
    if (!key.isText())
      throw ScriptError(scriptErrors::cannotMakeType,
                        fmt::format("Can't make {} into type integer.", key.sourceText()));
    // The first candidate with the name wins when several share it.
    for (const auto& candidate : candidates) {
      try {
        if (candidate->property("name").equals(key)) return ScriptValue(candidate);
      } catch (const ScriptError&) {
        // An element without a name is not the one asked for.
      }
    }
    throw ScriptError(scriptErrors::cannotGet,
                      fmt::format("Can't get {}.", describe(key.sourceText())),
                      parent->applicationName());
  }

  // Keeps the tell depth but makes the candidate the implicit container, so that a bare property
  // in the test is read from the candidate. A test that gives something other than a Boolean
  // counts as no match.
  bool passes(const Expr& test, const ScriptObjectPtr& candidate, const Context& context) {
    Context inner{context.tellDepth, candidate};
    try {
      ScriptValue value = eval(test, inner);
      return value.isBoolean() && value.boolean();
    } catch (const ScriptError&) {
      // An element the test cannot be asked of does not match.
      return false;
    }
  }

  // -- containers --------------------------------------------------------------
  ScriptValue container(const ExprPtr& expr, const Context& context) {
    return expr ? eval(*expr, context) : implicitContainer(context);
  }

  // Each step evaluates a target with one tell less in view, which lets an outer tell complete an
  // inner one and makes the recursion end. For a process tell inside an application tell, depth 2
  // evaluates the process at depth 1, which evaluates the application at depth 0.
  ScriptValue implicitContainer(const Context& context) {
    if (context.it) return ScriptValue(context.it);
    if (context.tellDepth == 0)
      throw ScriptError(scriptErrors::cannotGet, "Can't get that: no object is told.");
    // A tell target is resolved anew each time, within the tells around it.
    return eval(*tells_[context.tellDepth - 1], Context{context.tellDepth - 1, nullptr});
  }

  static ScriptObjectPtr requireObject(const ScriptValue& value, const std::string& what) {
    if (value.isObject() && value.object()) return value.object();
    throw ScriptError(
        scriptErrors::notUnderstood,
        fmt::format("{} doesn't understand the \u201c{}\u201d message.", value.sourceText(), what));
  }

  std::map<std::string, ScriptValue> variables_;
  // Borrowed from the script's tree, which must outlive the run.
  std::vector<const Expr*> tells_;
  ScriptValue result_;
  std::optional<SourceRange> failedRange_;
};

}  // namespace

RunOutcome runAppleScript(const Script& script) {
  Interpreter interpreter;
  return interpreter.run(script);
}

}  // namespace platform::foundation::syntax
